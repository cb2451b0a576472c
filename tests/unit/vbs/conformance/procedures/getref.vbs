' GetRef makes a procedure a value that can be called later; Debug writes nowhere; VarType of an object
' with a default member is that member's type.
Function Twice(n)
  Twice = n * 2
End Function
Sub Hello(who)
  WScript.Echo "hello " & who
End Sub
Dim f, g
Set f = GetRef("Twice")
WScript.Echo f(21), TypeName(f), IsObject(f)
Set g = GetRef("HELLO")
g "there"
Call g("again")
On Error Resume Next
Set h = GetRef("Missing")
WScript.Echo "missing", Err.Number
Err.Clear
x = f(1, 2)
WScript.Echo "wrong count", Err.Number
On Error GoTo 0
Debug.Write "nothing"
Debug.WriteLine "nothing", 1
Sub OwnDebug
  Dim Debug
  Debug = "a script's own Debug"
  WScript.Echo Debug
End Sub
OwnDebug
Class WithDefault
  Public Default Property Get Value
    Value = 42
  End Property
End Class
Class WithoutDefault
  Public X
End Class
Set d = New WithDefault
Set n = New WithoutDefault
Set dict = CreateObject("Scripting.Dictionary")
WScript.Echo VarType(d), VarType(n), VarType(dict), VarType(Nothing), TypeName(d)
'> 42 Object True
'> hello there
'> hello again
'> missing 5
'> wrong count 450
'> a script's own Debug
'> 2 9 9 9 WithDefault
