' Eval, Execute and ExecuteGlobal.
x = 10
WScript.Echo Eval("x * 2 + 1"), Eval("1 = 1")
Execute "y = x + 5"
WScript.Echo y
ExecuteGlobal "Function Made(n) : Made = n * 3 : End Function"
WScript.Echo Made(4)
Sub Local
  Dim z
  z = 7
  Execute "z = z + 1"
  WScript.Echo z, Eval("z * 10")
End Sub
Local
Execute "WScript.Echo ""from execute"""
'> 21 True
'> 15
'> 12
'> 8 80
'> from execute
