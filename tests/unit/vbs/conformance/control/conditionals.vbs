' If in one line and in blocks, Select Case with lists of expressions, a failing condition under
' On Error Resume Next.
Function Kind(v)
  Select Case v
    Case 1, 2, 3
      Kind = "small"
    Case 4, 2 + 3, Len("abcdef")
      Kind = "medium"
    Case "a", "b"
      Kind = "letter"
    Case Else
      Kind = "other"
  End Select
End Function
WScript.Echo Kind(2), Kind(5), Kind(6), Kind("b"), Kind(50), Kind(Null)
x = 5
If x > 10 Then
  WScript.Echo "big"
ElseIf x > 3 Then
  WScript.Echo "mid"
Else
  WScript.Echo "low"
End If
If x = 5 Then WScript.Echo "five" : WScript.Echo "still" Else WScript.Echo "no"
If x = 6 Then WScript.Echo "six" Else WScript.Echo "not six" : WScript.Echo "else part"
If Null Then WScript.Echo "null true" Else WScript.Echo "null false"
If "True" Then WScript.Echo "string true"
' Resume Next goes on with the statement after the failing condition: the first of its Then part.
On Error Resume Next
If 1 / 0 > 1 Then WScript.Echo "then runs" Else WScript.Echo "else skipped"
WScript.Echo "after", Err.Number
Err.Clear
y = 0
If y Then
  WScript.Echo "not this"
ElseIf CLng("x") Then
  WScript.Echo "elseif runs"
Else
  WScript.Echo "else skipped"
End If
WScript.Echo Err.Number
On Error GoTo 0
'> small medium medium letter other other
'> mid
'> five
'> still
'> not six
'> else part
'> null false
'> string true
'> then runs
'> after 11
'> elseif runs
'> 13
