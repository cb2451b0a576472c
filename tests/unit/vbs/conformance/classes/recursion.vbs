' Inside a class's Function F, the statement "F x" calls the method F on the same object.
Class Counter
  Public Seen
  Function Down(n)
    Seen = Seen & n
    If n > 0 Then Down n - 1
    Down = Seen
  End Function
End Class
Set c = New Counter
WScript.Echo c.Down(3)
Function Twice(n)
  If n > 0 Then Twice n - 1
  WScript.Echo "Twice", n
End Function
Twice 1
'> 3210
'> Twice 0
'> Twice 1
