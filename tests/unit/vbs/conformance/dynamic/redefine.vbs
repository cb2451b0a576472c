' A procedure defined again (ExecuteGlobal, a later AddCode) replaces the old one for every caller,
' also code compiled before; the running procedure that redefines itself finishes as it was.
Function Version()
  Version = "first"
End Function
Function Caller()
  Caller = Version()
End Function
Sub Redefine(n)
  ExecuteGlobal "Function Version() : Version = ""v" & n & """ : End Function"
  ExecuteGlobal "Sub Redefine(n) : WScript.Echo ""new Redefine"", n : End Sub"
  WScript.Echo "still the old Redefine", n
End Sub
WScript.Echo Caller()
Redefine 2
WScript.Echo Version(), Caller()
Redefine 3
ExecuteGlobal "Function Version(a) : Version = a : End Function"
On Error Resume Next
x = Caller()
WScript.Echo "old call, new arguments:", Err.Number
'> first
'> still the old Redefine 2
'> v2 v2
'> new Redefine 3
'> old call, new arguments: 450
