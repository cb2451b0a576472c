' Classes: fields, properties, methods, default member, Me, initialize and terminate, With.
Class Counter
  Private mCount
  Public Name
  Private Sub Class_Initialize
    mCount = 0
    Name = "unnamed"
  End Sub
  Private Sub Class_Terminate
    WScript.Echo "terminate " & Name
  End Sub
  Public Property Get Count
    Count = mCount
  End Property
  Public Property Let Count(v)
    If v < 0 Then Err.Raise 5
    mCount = v
  End Property
  Public Default Function Add(n)
    mCount = mCount + n
    Set Add = Me
  End Function
  Public Function Describe()
    Describe = Name & "=" & Me.Count
  End Function
End Class

Dim c
Set c = New Counter
c.Name = "first"
c.Add(2).Add 3
c.Count = c.Count + 10
WScript.Echo c.Describe(), TypeName(c), IsObject(c)
c 5
WScript.Echo c.Count
With c
  .Name = "renamed"
  .Add 1
  WScript.Echo .Describe
End With
On Error Resume Next
c.Count = -1
WScript.Echo Err.Number, c.Count
c.mCount = 3
WScript.Echo Err.Number
On Error GoTo 0
Set c = Nothing
WScript.Echo "after"
Sub MakeTemp
  Dim t
  Set t = New Counter
  t.Name = "temp"
End Sub
MakeTemp
WScript.Echo "end"

Class Node
  Public Value
  Public NextNode
End Class
Dim head, n, i
Set head = Nothing
For i = 1 To 3
  Set n = New Node
  n.Value = i
  Set n.NextNode = head
  Set head = n
Next
Set n = head
Do While Not n Is Nothing
  WScript.Echo n.Value
  Set n = n.NextNode
Loop
'> first=15 Counter True
'> 20
'> renamed=21
'> 5 21
'> 438
'> terminate renamed
'> after
'> terminate temp
'> end
'> 3
'> 2
'> 1
