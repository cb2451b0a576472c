' Globals, locals and implicit variables.
counter = 5
Sub Show : WScript.Echo counter : End Sub
Show
Sub LocalOnly
  Dim counter
  counter = 99
End Sub
LocalOnly
WScript.Echo counter
Sub MakeImplicit
  implicitVar = 7
End Sub
MakeImplicit
WScript.Echo IsEmpty(implicitVar)
Const PI = 3.14
WScript.Echo PI * 2
Function UsesLater
  UsesLater = laterGlobal
End Function
laterGlobal = "later"
WScript.Echo UsesLater()
'> 5
'> 5
'> True
'> 6.28
'> later
