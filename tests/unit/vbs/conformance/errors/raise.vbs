' Err.Raise with a number of the script's own ends the script with that number and text.
Class Account
  Private mBalance
  Public Sub Withdraw(n)
    If n > mBalance Then
      Err.Raise vbObjectError + 1, "Account", "Insufficient funds"
    End If
    mBalance = mBalance - n
  End Sub
End Class
Set a = New Account
On Error Resume Next
a.Withdraw 5
WScript.Echo Err.Number - vbObjectError, Err.Source, Err.Description
On Error GoTo 0
a.Withdraw 10
'> 1 Account Insufficient funds
'> error -2147221503 at 6:7 Insufficient funds
