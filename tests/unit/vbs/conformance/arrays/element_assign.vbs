' Element assignments: errors, objects, arrays replaced while the subscript is computed.
Dim s, d
ReDim a(3)
Function Grow()
  ReDim a(10)
  Grow = 7
End Function
Function Gone()
  a = "text"
  Gone = 1
End Function
On Error Resume Next
a(4) = 1
WScript.Echo Err.Number : Err.Clear
a(-1) = 1
WScript.Echo Err.Number : Err.Clear
a(Grow()) = 5
WScript.Echo Err.Number, UBound(a), a(7) : Err.Clear
a(Gone()) = 5
WScript.Echo Err.Number, a : Err.Clear
s = "abc"
s(1) = 2
WScript.Echo Err.Number, s : Err.Clear
Set d = CreateObject("Scripting.Dictionary")
d.Add "k", 1
Dim b(2)
b(1) = d
WScript.Echo Err.Number : Err.Clear
Set b(2) = d
WScript.Echo Err.Number, b(2).Count : Err.Clear
d("k") = 5
WScript.Echo d("k")
Function Local()
  Dim c(2), e, i
  c(1) = 2.5 : c(2) = "x" : c(0) = c(1) * 2
  e = c
  e(0) = 9
  Local = c(0) & " " & e(0) & " " & c(2)
  For i = 0 To 2 : c(i) = i : Next
  Local = Local & " " & Join(c, ",")
End Function
WScript.Echo Local()
'> 9
'> 9
'> 0 10 5
'> 13 text
'> 13 abc
'> 450
'> 0 1
'> 5
'> 5 9 x 0,1,2
