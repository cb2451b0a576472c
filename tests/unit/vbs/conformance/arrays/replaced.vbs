' An index whose computation replaces the array it indexes: the new value is what is indexed.
Dim a(3)
Function ToText()
  a = "hello"
  ToText = 1
End Function
Function ToArray()
  a = Array(7, 8, 9)
  ToArray = 2
End Function
On Error Resume Next
x = a(ToText())
WScript.Echo Err.Number, Err.Description : Err.Clear
On Error GoTo 0
ReDim a(3)
WScript.Echo a(ToArray())
'> 13 Type mismatch
'> 9
