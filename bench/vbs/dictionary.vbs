Sub Main
  Dim d, i, t
  Set d = CreateObject("Scripting.Dictionary")
  For i = 0 To 199999
    d.Add "k" & i, i
  Next
  t = 0
  For i = 1 To 1000000
    t = t + d("k" & (i Mod 200000))
  Next
  WScript.Echo d.Count, t
End Sub
Main
