' A class defined again: New makes the latest definition, also in code compiled before it; objects of
' the old definition keep their own members.
Class Thing
  Public Function Who()
    Who = "first"
  End Function
End Class
Function Make()
  Set Make = New Thing
End Function
Set a = Make()
ExecuteGlobal "Class Thing : Public Extra : Public Function Who() : Who = ""second"" : End Function : End Class"
Set b = Make()
WScript.Echo a.Who(), b.Who()
b.Extra = 5
WScript.Echo b.Extra
On Error Resume Next
a.Extra = 1
WScript.Echo "old object, new member:", Err.Number
'> first second
'> 5
'> old object, new member: 438
