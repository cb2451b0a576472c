' Comparisons between subtypes.
Dim s, n
s = "10" : n = 9
WScript.Echo 1 < 2, "a" < "b", "B" < "a", "abc" = "ABC", 2 = 2.0
WScript.Echo s = 10, s > n, n < s
WScript.Echo Empty = 0, Empty = "", IsNull(Null = Null), IsNull(1 <> Null)
WScript.Echo True = -1, False = 0, "10" < "9"
Dim o : Set o = CreateObject("Scripting.Dictionary")
Dim p : Set p = o
WScript.Echo o Is p, o Is Nothing, Nothing Is Nothing
'> True True True False True
'> True True True
'> True True True True
'> True True True
'> True False True
