' If in one line and in blocks, Select Case with lists, ranges and Is.
Function Kind(v)
  Select Case v
    Case 1, 2, 3
      Kind = "small"
    Case 4 To 9
      Kind = "medium"
    Case "a", "b"
      Kind = "letter"
    Case Is >= 100
      Kind = "huge"
    Case Else
      Kind = "other"
  End Select
End Function
WScript.Echo Kind(2), Kind(5), Kind(500), Kind("b"), Kind(50)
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
'> small medium huge letter other
'> mid
'> five
'> still
'> not six
'> else part
'> null false
'> string true
