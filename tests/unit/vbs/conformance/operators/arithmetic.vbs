' Arithmetic results and their types.
WScript.Echo 7 \ 2, -7 \ 2, 7 Mod 3, -7 Mod 3, 7.5 \ 2, 2 ^ 3 ^ 2, -2 ^ 2
WScript.Echo 1 / 4, 10 / 4, TypeName(10 / 5), 3 * 1.5
WScript.Echo "10" + 5, TypeName("10" + 5), "1" + "2", 5 & 5, "a" & Null & "b"
WScript.Echo TypeName(32767 + 1), TypeName(2147483647 + 1), TypeName(100 * 100), 100 * 100
WScript.Echo True + True, TypeName(True + 1), Empty + 1, TypeName(Empty + Empty)
WScript.Echo -(-32768), TypeName(-(-32768))
WScript.Echo IsNull(Null + 1), IsNull(Null & Null), 5 - Empty
WScript.Echo 8.5 Mod 3, 2.5 \ 1, 3.5 \ 1
'> 3 -3 1 -1 4 64 -4
'> 0.25 2.5 Double 4.5
'> 15 Double 12 55 ab
'> Long Double Integer 10000
'> -2 Integer 1 Integer
'> 32768 Long
'> True True 5
'> 2 2 4
