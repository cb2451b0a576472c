' Reading and writing elements of a fixed array.
Sub Main(n)
  Dim a(999), i, t
  For i = 0 To 999 : a(i) = 0 : Next
  For i = 1 To n
    a(i Mod 1000) = a((i + 1) Mod 1000) + 1
  Next
  t = 0
  For i = 0 To 999 : t = t + a(i) : Next
  WScript.Echo t
End Sub
Main CLng(WScript.Arguments(0))
