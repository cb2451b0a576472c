Function Add(a, b)
  Add = a + b
End Function
Sub Main
  Dim i, t
  t = 0
  For i = 1 To 2000000
    t = Add(t, i Mod 3)
  Next
  WScript.Echo t
End Sub
Main
