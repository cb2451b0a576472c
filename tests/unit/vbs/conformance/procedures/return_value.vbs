' A function's return variable: read before it is set, passed on ByRef, kept by Exit Function, and the
' result of a call that failed half-way.
Function Seen()
  Seen = TypeName(Seen)
  Seen = Seen & "+" & TypeName(Seen)
End Function
WScript.Echo Seen()
Sub Twice(ByRef v)
  v = v * 2
End Sub
Function Doubled(n)
  Doubled = n
  Twice Doubled
End Function
WScript.Echo Doubled(21), Doubled(Doubled(2))
Function Early(n)
  Early = "early"
  If n > 0 Then Exit Function
  Early = "late"
End Function
WScript.Echo Early(1), Early(0)
Function Fact(n)
  If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)
End Function
WScript.Echo Fact(10), Fact(Fact(3))
Function Half(n)
  Half = "started"
  Half = 1 / n
End Function
Dim r
r = "before"
On Error Resume Next
r = Half(0)
WScript.Echo Err.Number, r
Err.Clear
On Error GoTo 0
Function Obj()
  Set Obj = CreateObject("Scripting.Dictionary")
  Obj.Add "a", 1
End Function
WScript.Echo Obj().Count, Obj()("a")
Function Arr()
  Arr = Array(1, 2, 3)
End Function
WScript.Echo Join(Arr(), ",")
'> Empty+String
'> 42 8
'> early late
'> 3628800 720
'> 11 before
'> 1 1
'> 1,2,3
