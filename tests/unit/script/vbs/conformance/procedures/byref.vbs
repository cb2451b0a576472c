' ByRef is the default; ByVal copies; parentheses around an argument pass a copy.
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
'> 2
'> 2
'> 2
'> 3
'> 3628800
'> start end
'> right left
'> filled
'> 42 42
