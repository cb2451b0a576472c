' Err is cleared by On Error statements and by Exit Sub/Function, not by a plain End Sub.
On Error Resume Next
Sub FailsAndEnds
  On Error Resume Next
  x = 1 / 0
End Sub
Function FailsAndExits
  On Error Resume Next
  x = 1 / 0
  Exit Function
End Function
FailsAndEnds
WScript.Echo Err.Number
Err.Clear
FailsAndExits
WScript.Echo Err.Number
x = CInt("z")
On Error Resume Next
WScript.Echo Err.Number
'> 11
'> 0
'> 0
