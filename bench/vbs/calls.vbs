' Calls of a two-parameter function.
Function Add(a, b)
  Add = a + b
End Function
Sub Main(n)
  Dim i, t
  t = 0
  For i = 1 To n
    t = Add(t, i Mod 3)
  Next
  WScript.Echo t
End Sub
Main CLng(WScript.Arguments(0))
