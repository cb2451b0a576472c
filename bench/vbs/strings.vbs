Sub Main
  Dim i, s, n
  s = ""
  For i = 1 To 1000000
    s = s & "x" & (i Mod 10)
  Next
  n = 0
  For i = 1 To 300000
    n = n + Len(Mid(s, i, 5) & UCase("ab"))
  Next
  WScript.Echo Len(s), n
End Sub
Main
