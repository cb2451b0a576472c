' Erase empties a fixed array and frees a dynamic one; Dim a() starts with no elements.
Dim f(2), d(), i
f(1) = "x"
Erase f
WScript.Echo UBound(f), IsEmpty(f(1))
ReDim d(4)
Erase d
On Error Resume Next
i = UBound(d)
WScript.Echo Err.Number
Err.Clear
Dim e()
i = UBound(e)
WScript.Echo Err.Number, IsArray(e)
On Error GoTo 0
For i = 32766 To 32767 : Next
WScript.Echo i, TypeName(i)
'> 2 True
'> 9
'> 9 True
'> 32768 Long
