' Select Case takes expressions only: ranges with To belong to another Basic.
x = 5
Select Case x
  Case 3 To 6
    WScript.Echo "mid"
End Select
'> error 1025 at 4:10 Expected end of statement
