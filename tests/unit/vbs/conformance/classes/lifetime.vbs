' An object whose last reference goes while one of its members runs lives until the member returns.
Class Node
  Public Name
  Sub Drop(ref)
    Set ref = Nothing
    WScript.Echo "still here: " & Name
  End Sub
  Sub DropGlobal
    Set g = Nothing
    WScript.Echo "still here: " & Name
  End Sub
  Private Sub Class_Terminate
    WScript.Echo "terminate " & Name
  End Sub
End Class
Sub Test
  Dim c
  Set c = New Node
  c.Name = "local"
  c.Drop c
  WScript.Echo TypeName(c)
End Sub
Test
Set g = New Node
g.Name = "global"
g.DropGlobal
WScript.Echo TypeName(g)
'> still here: local
'> terminate local
'> Nothing
'> still here: global
'> terminate global
'> Nothing
