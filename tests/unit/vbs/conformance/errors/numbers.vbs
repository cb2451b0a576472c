' The numbers and texts of common run-time errors.
On Error Resume Next
Sub Check(code)
End Sub
Set n = Nothing : x = n.Foo
WScript.Echo Err.Number, Err.Description : Err.Clear
Set d = CreateObject("Scripting.Dictionary")
d.NoSuchThing
WScript.Echo Err.Number, Err.Description : Err.Clear
Check
WScript.Echo Err.Number, Err.Description : Err.Clear
Set o = CreateObject("No.Such.Thing")
WScript.Echo Err.Number : Err.Clear
d.Add "k", 1
d.Add "k", 2
WScript.Echo Err.Number, Err.Description : Err.Clear
d.Remove "zz"
WScript.Echo Err.Number, Err.Description : Err.Clear
y = Array(1, 2)(5)
WScript.Echo Err.Number : Err.Clear
Set z = 5
WScript.Echo Err.Number, Err.Description : Err.Clear
w = Len(1, 2)
WScript.Echo Err.Number : Err.Clear
'> 424 Object required
'> 438 Object doesn't support this property or method
'> 450 Wrong number of arguments or invalid property assignment
'> 429
'> 457 This key is already associated with an element of this collection
'> 32811 Element not found
'> 9
'> 424 Object required
'> 450
