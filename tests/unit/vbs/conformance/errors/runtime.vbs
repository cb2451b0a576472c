' On Error Resume Next per procedure, Err.Raise, and an uncaught error's position.
On Error Resume Next
Err.Raise 5
WScript.Echo Err.Number, Err.Description
Err.Clear
WScript.Echo Err.Number
Sub Inner
  x = 1 / 0
  WScript.Echo "not reached"
End Sub
Inner
WScript.Echo "after", Err.Number
Err.Clear
Sub Handles
  On Error Resume Next
  x = 1 / 0
  WScript.Echo "handled", Err.Number
End Sub
Handles
Err.Raise 1000, "mysrc", "custom text"
WScript.Echo Err.Number, Err.Source, Err.Description
On Error GoTo 0
WScript.Echo Err.Number
Dim a(1)
  a(2) = 1
WScript.Echo "never"
'> 5 Invalid procedure call or argument
'> 0
'> after 11
'> handled 11
'> 1000 mysrc custom text
'> 0
'> error 9 at 25:3 Subscript out of range
