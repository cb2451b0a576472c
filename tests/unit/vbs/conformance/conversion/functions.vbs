' Conversion functions: banker's rounding, overflow and text forms.
WScript.Echo CInt(2.5), CInt(3.5), CInt(-2.5), CLng(1.5), CLng(2.5), CInt("42"), CByte(255)
WScript.Echo Round(2.5), Round(3.5), Round(2.675, 2), Round(-1.5), Round(1.25, 1)
WScript.Echo CStr(1.5), CStr(True), CStr(100000 * 100000), CDbl("1.5"), CBool(1), CBool("false")
WScript.Echo Int(-1.5), Fix(-1.5), Int(1.5), Sgn(-3), Abs(-4.5), TypeName(CSng(1.5))
WScript.Echo Int(CCur(-1.5)), Fix(CCur(-1.5)), TypeName(Int(CCur(2))), TypeName(Int(CSng(-2.5))), Fix(CSng(-2.5))
WScript.Echo IsNull(Int(Null)), TypeName(Fix(True)), Int(True), Fix(Empty), Int(#1/2/2000 18:00#), TypeName(Fix(1000000))
WScript.Echo Hex(-1), Hex(255), Oct(8), Hex(-32769), CCur(1.23456), TypeName(CCur(1))
WScript.Echo IsNumeric("12"), IsNumeric("1e3"), IsNumeric("abc"), IsNumeric(Empty), IsNumeric(""), IsNumeric(" 5 ")
WScript.Echo VarType(1), VarType("a"), VarType(1.5), VarType(Array()), VarType(Null), VarType(True)
'> 2 4 -2 2 2 42 255
'> 2 4 2.68 -2 1.2
'> 1.5 True 10000000000 1.5 True False
'> -2 -1 1 -1 4.5 Single
'> -2 -1 Currency Single -2
'> True Integer -1 0 1/2/2000 Long
'> FFFF FF 10 FFFF7FFF 1.2346 Currency
'> True True False True False True
'> 2 8 5 8204 1 11
