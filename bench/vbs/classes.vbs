' A class instance: a method call, a Property Let and a Property Get per round.
Class Counter
  Private mTotal, mStep
  Private Sub Class_Initialize
    mTotal = 0 : mStep = 1
  End Sub
  Public Property Get Total
    Total = mTotal
  End Property
  Public Property Let StepBy(v)
    mStep = v
  End Property
  Public Sub Bump(k)
    mTotal = mTotal + k * mStep
  End Sub
End Class
Sub Main(n)
  Dim c, i, t
  Set c = New Counter
  t = 0
  For i = 1 To n
    c.StepBy = i Mod 3
    c.Bump 2
    t = t + (c.Total Mod 7)
  Next
  WScript.Echo c.Total, t
End Sub
Main CLng(WScript.Arguments(0))
