' ByRef is the default, for variables and array elements; ByVal copies; parentheses around one argument
' pass a copy; more arguments in parentheses need Call.
Sub Inc(n) : n = n + 1 : End Sub
Sub IncVal(ByVal n) : n = n + 1 : End Sub
a = 1
Inc a
WScript.Echo a
IncVal a
WScript.Echo a
Inc (a)
WScript.Echo a
Call Inc(a)
WScript.Echo a
Function Fact(n)
  If n <= 1 Then
    Fact = 1
  Else
    Fact = n * Fact(n - 1)
  End If
End Function
WScript.Echo Fact(10)
Function Early(x)
  Early = "start"
  If x Then Exit Function
  Early = "end"
End Function
WScript.Echo Early(True), Early(False)
Sub Swap(a, b)
  Dim t : t = a : a = b : b = t
End Sub
p = "left" : q = "right"
Swap p, q
WScript.Echo p, q
Dim arr(2)
Sub Fill(x) : x(1) = "filled" : End Sub
Fill arr
WScript.Echo arr(1)
Function NoArgs
  NoArgs = 42
End Function
WScript.Echo NoArgs, NoArgs()
Dim n(2), m(1, 1)
n(0) = 5
Inc n(0)
m(1, 0) = 1
Inc m(1, 0)
IncVal n(0)
Inc (n(0))
WScript.Echo n(0), m(1, 0)
ReDim dyn(3)
dyn(2) = 10
Call Inc(dyn(2))
WScript.Echo dyn(2)
' While a procedure holds an element, the array is locked: no ReDim or Erase, and a copy is a copy.
Dim snapshot
dyn(1) = "old"
Sub HoldsElement(v)
  On Error Resume Next
  snapshot = dyn
  v = 99
  ReDim dyn(9)
  WScript.Echo "redim", Err.Number, UBound(dyn)
  Err.Clear
  Erase dyn
  WScript.Echo "erase", Err.Number
End Sub
HoldsElement dyn(1)
WScript.Echo dyn(1), snapshot(1), UBound(dyn)
ReDim dyn(5)
WScript.Echo "unlocked", UBound(dyn)
Sub Pair(a, b)
  WScript.Echo a & b
End Sub
Call Pair("x", "y")
Pair "p", "q"
'> 2
'> 2
'> 2
'> 3
'> 3628800
'> start end
'> right left
'> filled
'> 42 42
'> 6 2
'> 11
'> redim 10 3
'> erase 10
'> 99 old 3
'> unlocked 5
'> xy
'> pq
