' Elements of arrays in arithmetic: subtypes, subscripts of every kind, errors.
Function Arr()
  Dim a(9), i, t, x
  For i = 0 To 9 : a(i) = i * 3 : Next
  a(4) = 2.5 : a(5) = "7" : a(6) = Empty : a(7) = CLng(40000)
  t = 0
  For i = 0 To 9 : t = t + a(i) * 2 - a((i + 1) Mod 10) : Next
  x = 2.5
  Arr = TypeName(t) & " " & t & " " & (a(x) + 1) & " " & (a(x + 1) + 1) & " " & (a("3") + 1) & " " & (a(a(1) - 2) * 2)
End Function
WScript.Echo Arr()
Function Bad(k)
  Dim a(3), i
  On Error Resume Next
  i = k
  Bad = a(i + 1) + 1
  Bad = Err.Number & " " & Bad
End Function
WScript.Echo Bad(0), Bad(2), Bad(3), Bad(-2)
Dim m(4), g
For g = 0 To 4 : m(g) = g * g : Next
For g = 0 To 3 : m(g) = m(g + 1) - m(g) * 2 : Next
WScript.Echo m(0), m(1), m(2), m(3), m(4), m(m(0) + 0) + 1
Dim two(2, 2)
two(1, 1) = 5
WScript.Echo two(1, 1) + 1
Dim notArray
notArray = 5
On Error Resume Next
WScript.Echo notArray(1) + 1
WScript.Echo Err.Number
'> Double 40078.5 7 3.5 10 6
'> 0 1 0 1 9  9 
'> 1 2 1 -2 16 3
'> 6
'> 13
