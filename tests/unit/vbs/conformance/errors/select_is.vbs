' Select Case takes expressions only: Is belongs to another Basic.
x = 5
Select Case x
  Case Is > 3
    WScript.Echo "big"
End Select
'> error 1023 at 4:8 Expected expression
