' A one-line If may be closed by End If on its own line: after its last statement, after a ':', with or
' without an Else part (which may then be empty). What follows End If on the line runs whatever the
' condition; an End If that closes nothing is refused.
x = 5
If x = 5 Then WScript.Echo "a" End If
If x = 5 Then WScript.Echo "b" : End If
If x = 5 Then WScript.Echo "c1" : WScript.Echo "c2" End If
If x = 6 Then WScript.Echo "no" End If
If x = 6 Then WScript.Echo "no" Else WScript.Echo "d" End If
If x = 5 Then WScript.Echo "e" Else WScript.Echo "no" End If
If x = 6 Then WScript.Echo "no" Else WScript.Echo "f1" : WScript.Echo "f2" : End If
If x = 5 Then WScript.Echo "g" Else End If
If x = 6 Then WScript.Echo "no" Else
If x = 6 Then WScript.Echo "no" End If : WScript.Echo "h after End If"
If x = 5 Then If x > 9 Then WScript.Echo "no" Else WScript.Echo "i inner" End If End If
If x = 5 Then y = 1 Else y = 2 End If
Sub Check(v) If v Then WScript.Echo "j" End If
End Sub
Check True
WScript.Echo y
On Error Resume Next
For Each text In Array("If 1 Then y = 3 End If y = 4", "If 1 Then y = 3 End If End If")
  Err.Clear
  Execute text
  WScript.Echo Err.Number, Err.Description
Next
WScript.Echo y
'> a
'> b
'> c1
'> c2
'> d
'> e
'> f1
'> f2
'> g
'> h after End If
'> i inner
'> j
'> 1
'> 1025 Expected end of statement
'> 1025 Expected end of statement
'> 1
