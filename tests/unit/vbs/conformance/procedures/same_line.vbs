' A procedure's statements may share the line of its header and of its End line: after a parameter list
' the body starts right away, after a bare name a ':' comes first, and the End line may follow the last
' statement with or without a ':'. The same holds for members of a class and its End Class.
Function Doubled(a) Doubled = a * 2 : End Function
Sub Greet : WScript.Echo "hello" : End Sub
Function One() : One = 1 : End Function
Function Seven() Seven = 7 End Function
Sub Show(n) WScript.Echo "show " & n End Sub
Sub TwoLines() Dim k : k = 3 : WScript.Echo "first " & k
  WScript.Echo "second " & k End Sub
Function Pick(c) If c Then Pick = "yes" Else Pick = "no" End Function
Dim afterThem : afterThem = "declared after them"
Class Box : Public size : Private Sub Class_Initialize() size = 9 End Sub
  Function Twice() Twice = size * 2 End Function End Class
Class Tag
  Public name End Class
WScript.Echo Doubled(21), One(), Seven()
Greet
Show 4
TwoLines
WScript.Echo Pick(True), Pick(False), afterThem
Set b = New Box
WScript.Echo b.size, b.Twice()
Set t = New Tag
t.name = "tag" : WScript.Echo t.name
' The forms VBScript refuses keep their errors: a bare name followed by a statement, an End line that
' does not match, and anything after a procedure's End line.
On Error Resume Next
For Each text In Array("Sub A x = 1" & vbLf & "End Sub", "Sub B End Sub", _
                       "Function C() C = 1 End Sub", "Sub D() End Sub x = 2")
  Err.Clear
  ExecuteGlobal text
  WScript.Echo Err.Number, Err.Description
Next
'> 42 1 7
'> hello
'> show 4
'> first 3
'> second 3
'> yes no declared after them
'> 9 18
'> tag
'> 1025 Expected end of statement
'> 1025 Expected end of statement
'> 1015 Expected 'Function'
'> 1025 Expected end of statement
