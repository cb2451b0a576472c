' ReDim resizes dynamic arrays; an array declared with its size is fixed: error 10, left as it was.
Dim f(2), d()
f(0) = "kept"
On Error Resume Next
ReDim f(5)
WScript.Echo Err.Number, Err.Description, UBound(f), f(0)
Err.Clear
ReDim Preserve f(9)
WScript.Echo Err.Number, UBound(f), f(0)
Err.Clear
ReDim d(3)
d(3) = "last"
ReDim Preserve d(4)
WScript.Echo Err.Number, UBound(d), d(3)
Sub LocalFixed
  On Error Resume Next
  Dim g(1)
  ReDim g(3)
  WScript.Echo "local", Err.Number, UBound(g)
End Sub
LocalFixed
Class Holder
  Public Items(1)
  Sub Grow
    ReDim Items(4)
  End Sub
End Class
Set h = New Holder
h.Grow
WScript.Echo "field", Err.Number, UBound(h.Items)
'> 10 This array is fixed or temporarily locked 2 kept
'> 10 2 kept
'> 0 4 last
'> local 10 1
'> field 10 1
