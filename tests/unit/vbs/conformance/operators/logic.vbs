' Logical operators on Booleans and numbers, with Null.
WScript.Echo True And False, True Or False, True Xor True, True Eqv False, False Imp True
WScript.Echo 12 And 10, 12 Or 3, 12 Xor 10, Not 0, Not 5, Not True
WScript.Echo Null And False, Null Or True, IsNull(Null And True), IsNull(Null Or False), IsNull(Not Null)
WScript.Echo 1 + 2 * 3, (1 + 2) * 3, 2 + 3 & 4, "x" & 1 + 2
WScript.Echo Not 1 = 2, 1 < 2 And 2 < 3
'> False True False False True
'> 8 15 6 -1 -6 False
'> False True True True True
'> 7 9 54 x3
'> True True
