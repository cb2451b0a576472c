' Numbers with no whole value in the type they are converted to raise Overflow (6), never a wrapped value;
' at the edges of each type, halves round to even.
On Error Resume Next
x = CInt(1e30)
WScript.Echo Err.Number, Err.Description
Err.Clear
x = CLng(-1e30)
WScript.Echo Err.Number
Err.Clear
x = CInt("1e30")
WScript.Echo Err.Number
Err.Clear
x = CByte(256)
WScript.Echo Err.Number
Err.Clear
x = CByte(-0.6)
WScript.Echo Err.Number
Err.Clear
x = CCur(1e30)
WScript.Echo Err.Number
Err.Clear
x = 1e30 \ 1
WScript.Echo Err.Number
Err.Clear
x = 1e30 Mod 3
WScript.Echo Err.Number
Err.Clear
x = 1e30 And 1
WScript.Echo Err.Number
Err.Clear
x = Hex(1e30)
WScript.Echo Err.Number
Err.Clear
x = CLng(2147483647.5)
WScript.Echo Err.Number
Err.Clear
x = CInt(32767.5)
WScript.Echo Err.Number
Err.Clear
On Error GoTo 0
WScript.Echo CByte(-0.5), CInt(-32768.5), CLng(-2147483648.5), CInt(32766.5), CByte(254.5)
WScript.Echo TypeName(32767), TypeName(32768), TypeName(2147483647), TypeName(2147483648), TypeName(1e30)
'> 6 Overflow
'> 6
'> 6
'> 6
'> 6
'> 6
'> 6
'> 6
'> 6
'> 6
'> 6
'> 6
'> 0 -32768 -2147483648 32766 254
'> Integer Long Long Double Double
