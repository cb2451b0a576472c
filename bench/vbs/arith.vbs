' Whole-number arithmetic in a loop: +, -, *, Mod and \ on Integer and Long.
Sub Main(n)
  Dim i, t
  t = 0
  For i = 1 To n
    t = t + (i Mod 7) * 3 - i \ 5
  Next
  WScript.Echo t
End Sub
Main CLng(WScript.Arguments(0))
