' String functions: Replace, InStr (with and without a start) and Mid.
Sub Main(n)
  Dim i, s, t, k
  s = "the quick brown fox jumps over the lazy dog"
  k = 0
  For i = 1 To n
    t = Replace(s, "o", "0")
    k = k + InStr(t, "0") + InStr(1, s, "lazy") + Len(Mid(t, (i Mod 20) + 1, 10))
  Next
  WScript.Echo k
End Sub
Main CLng(WScript.Arguments(0))
