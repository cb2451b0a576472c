' Dim and ReDim run by Execute inside a procedure declare the procedure's own variables: the array is
' there for the rest of the procedure, and nothing of it is left at module level afterwards.
Sub Fill
  Execute "Dim a(3) : a(0) = 1"
  a(1) = 2
  WScript.Echo a(0), a(1), UBound(a), TypeName(a)
  Execute "Dim x"
  x = 5
  WScript.Echo x
  Execute "ReDim b(2) : b(2) = ""kept"""
  Execute "ReDim Preserve b(4)"
  WScript.Echo UBound(b), b(2)
  Execute "Dim c()"
  ReDim c(1)
  WScript.Echo UBound(c)
  ' Declared with its size, the array keeps it.
  On Error Resume Next
  ReDim a(5)
  WScript.Echo Err.Number, UBound(a)
End Sub
Fill
WScript.Echo IsEmpty(a), IsEmpty(x), IsEmpty(b)
Function Twice(n)
  Execute "Dim m(1) : m(1) = n * 2"
  Twice = m(1)
End Function
WScript.Echo Twice(21), Twice(4)
Class Holder
  Function Last()
    Execute "Dim items(2) : items(2) = ""last"""
    Last = items(UBound(items))
  End Function
End Class
Set h = New Holder
WScript.Echo h.Last()
'> 1 2 3 Variant()
'> 5
'> 4 kept
'> 1
'> 10 3
'> True True True
'> 42 8
'> last
