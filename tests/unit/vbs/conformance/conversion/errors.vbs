' Conversion failures raise the errors VBScript raises.
On Error Resume Next
x = CInt(40000)
WScript.Echo Err.Number, Err.Description
Err.Clear
x = CLng("abc")
WScript.Echo Err.Number, Err.Description
Err.Clear
x = CStr(Null)
WScript.Echo Err.Number, Err.Description
Err.Clear
x = "a" * 2
WScript.Echo Err.Number
'> 6 Overflow
'> 13 Type mismatch
'> 94 Invalid use of Null
'> 13
