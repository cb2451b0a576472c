' Arrays: bounds, ReDim Preserve, value semantics, multiple dimensions, Erase.
Dim a(2), m(1, 2), d()
a(0) = "x" : a(2) = "z"
WScript.Echo UBound(a), LBound(a), IsArray(a), a(1) = "", TypeName(a)
m(1, 2) = 12 : m(0, 1) = 1
WScript.Echo UBound(m, 1), UBound(m, 2), m(1, 2) + m(0, 1)
ReDim d(1)
d(0) = "first" : d(1) = "second"
ReDim Preserve d(3)
WScript.Echo UBound(d), d(0), d(1), IsEmpty(d(3))
ReDim d(1)
WScript.Echo IsEmpty(d(0))
b = a
b(0) = "changed"
WScript.Echo a(0), b(0)
c = Array(1, Array(2, 3), "s")
WScript.Echo c(1)(1), UBound(c)
e = Array()
WScript.Echo UBound(e)
s = Split("a,b,,c", ",")
WScript.Echo UBound(s), Join(s, "|")
Erase d
On Error Resume Next
x = UBound(d)
WScript.Echo Err.Number
Err.Clear
a(3) = 1
WScript.Echo Err.Number
'> 2 0 True True Variant()
'> 1 2 13
'> 3 first second True
'> True
'> x changed
'> 3 2
'> -1
'> 3 a|b||c
'> 9
'> 9
