' An uncaught error inside a procedure reports the line of the failing statement there.
Function Divide(a, b)
  Dim q
  q = a / b
  Divide = q
End Function
Sub Outer
  WScript.Echo Divide(6, 3)
  WScript.Echo Divide(1, 0)
End Sub
Outer
'> 2
'> error 11 at 4:3 Division by zero
