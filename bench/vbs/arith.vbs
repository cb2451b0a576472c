Sub Main
  Dim i, t
  t = 0
  For i = 1 To 3000000
    t = t + (i Mod 7) * 3 - i \ 5
  Next
  WScript.Echo t
End Sub
Main
