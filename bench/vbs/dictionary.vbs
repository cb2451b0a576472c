' Scripting.Dictionary: n / 5 keys added, n look-ups by a built key.
Sub Main(n)
  Dim d, i, t, keys
  Set d = CreateObject("Scripting.Dictionary")
  keys = n \ 5
  For i = 0 To keys - 1
    d.Add "k" & i, i
  Next
  t = 0
  For i = 1 To n
    t = t + d("k" & (i Mod keys))
  Next
  WScript.Echo d.Count, t
End Sub
Main CLng(WScript.Arguments(0))
