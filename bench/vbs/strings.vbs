' String building with & and slicing with Mid, Len and UCase.
Sub Main(n)
  Dim i, s, k
  s = ""
  For i = 1 To n
    s = s & "x" & (i Mod 10)
  Next
  k = 0
  For i = 1 To n \ 3
    k = k + Len(Mid(s, i, 5) & UCase("ab"))
  Next
  WScript.Echo Len(s), k
End Sub
Main CLng(WScript.Arguments(0))
