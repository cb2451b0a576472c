' Arithmetic on variables and literals: the same Variant results and errors whatever the operand subtypes,
' in procedures, at module level and in class members, and when a variable changes subtype between runs.
Function Mix(a, b)
  Mix = TypeName(a * 3 + b - 1) & " " & ((a * 3 + b - 1)) & " " & TypeName(a \ 7 + b Mod 5) & " " & (a \ 7 + b Mod 5)
End Function
WScript.Echo Mix(1, 2)
WScript.Echo Mix(CLng(1), 2)
WScript.Echo Mix(10000, 2)
WScript.Echo Mix(1.5, 2)
WScript.Echo Mix("4", 2)
WScript.Echo Mix(Empty, 2)
WScript.Echo Mix(True, 2)
WScript.Echo Mix(CByte(200), 2)
WScript.Echo Mix(CCur(2.5), 2)
WScript.Echo Mix(CSng(1.25), 2)
WScript.Echo Mix(2147483647, 1)
WScript.Echo Mix(-2147483648, 1)
WScript.Echo TypeName(Mix(Null, 2))
' Integer results widen to Long, Long results to Double.
Function Widen(x)
  Widen = TypeName(x + x - 1) & ":" & (x + x - 1) & " " & TypeName(x * x * 2) & ":" & (x * x * 2)
End Function
WScript.Echo Widen(100)
WScript.Echo Widen(32767)
WScript.Echo Widen(-32768)
WScript.Echo Widen(46341)
WScript.Echo Widen(1073741824)
' \ and Mod by constants truncate towards zero; Mod takes the dividend's sign.
Function Div(x)
  Div = (x \ 7 + 0) & " " & (x Mod 7 + 0) & " " & (x \ -3 + 0) & " " & (x Mod -3 + 0) & " " & (x \ 1000 * 1) & " " & (x Mod 1000 * 1) & " " & (x \ 2147483647 + 0) & " " & (x Mod 32768 + 0)
End Function
Function Div1(x)
  Div1 = (x \ 7) & " " & (x Mod 7) & " " & (x \ -3) & " " & (x Mod -3) & " " & (x Mod 1000) & " " & TypeName(x Mod 3)
End Function
Dim xs, x
xs = Array(0, 1, -1, 6, 7, -7, -8, 13, -13, 999, 1000, -1001, 32767, -32768, 2147483647, -2147483647, CLng(-2147483647) - 1)
For Each x In xs
  WScript.Echo x & ": " & Div(x) & " / " & Div1(x)
Next
WScript.Echo (-2147483647 - 1) \ -1 + 0
WScript.Echo TypeName((-2147483647 - 1) \ -1 + 0)
WScript.Echo (7 \ -1 + 0) & " " & (7 Mod -1 + 0) & " " & (7 \ 1 + 0) & " " & (-7 Mod 1 + 0)
WScript.Echo (7.5 \ 2 + 0) & " " & (7.5 Mod 2 + 0) & " " & (8.5 Mod 3 + 0)
' Division by zero stops with error 11, also inside a longer expression.
On Error Resume Next
Dim z : z = 0
y = 5 + 3 Mod z + 1
WScript.Echo Err.Number, Err.Description, IsEmpty(y) : Err.Clear
y = (z + 4) \ (z * 2) - 1
WScript.Echo Err.Number : Err.Clear
On Error GoTo 0
' Comparisons of computed numbers.
Function Cmp(a, b)
  Cmp = CStr(a + 1 > b * 2) & " " & CStr(a * 2 = b + b) & " " & CStr(a - b <= 0) & " " & CStr(a Mod 3 <> b Mod 3)
End Function
WScript.Echo Cmp(1, 1)
WScript.Echo Cmp(5, 2)
WScript.Echo Cmp(2.5, 1.25)
WScript.Echo Cmp("3", 1)
WScript.Echo Cmp(Empty, Empty)
' Module-level variables and class fields.
g = 10
h = g * 3 + g Mod 4 - 1
WScript.Echo TypeName(h), h
Class Acc
  Public Total, StepSize
  Public Sub Add(k)
    Total = Total + k * StepSize - 1
  End Sub
End Class
Set acc = New Acc
acc.Total = 0 : acc.StepSize = 2
For i = 1 To 5 : acc.Add i : Next
WScript.Echo TypeName(acc.Total), acc.Total
acc.StepSize = 0.5
acc.Add 3
WScript.Echo TypeName(acc.Total), acc.Total
' A variable that changes subtype between runs of the same expression.
Function Walk(n)
  Dim i, t, v
  t = 0
  For i = 1 To n
    If i Mod 50 = 0 Then v = "2" Else If i Mod 7 = 0 Then v = 1.5 Else v = i
    t = t + v * 2 - i \ 3
  Next
  Walk = TypeName(t) & " " & t
End Function
WScript.Echo Walk(10)
WScript.Echo Walk(300)
' A sum that outgrows Long becomes a Double and stays exact while it can.
Function Grow(n)
  Dim i, t
  t = 0
  For i = 1 To n
    t = t + i * 40000 - i \ 5
  Next
  Grow = TypeName(t) & " " & t
End Function
WScript.Echo Grow(100)
WScript.Echo Grow(400)
' The assigned variable itself in its own expression, holding a string before.
Function Self(s)
  Dim v
  v = s
  v = v * 2 + 1
  Self = TypeName(v) & " " & v
End Function
WScript.Echo Self("20")
WScript.Echo Self(CLng(7))
' Operands that are seldom numbers: the general rules take over for good, with the same results.
Function Texts(n)
  Dim i, t, s
  t = 0 : s = "3"
  For i = 1 To n
    t = t + s * 2 - i Mod 4
    If i = n \ 2 Then s = 2
  Next
  Texts = TypeName(t) & " " & t
End Function
WScript.Echo Texts(400)
'> Integer 4 Integer 2
'> Long 4 Long 2
'> Integer 30001 Integer 1430
'> Double 5.5 Long 2
'> Double 13 Long 2
'> Integer 1 Integer 2
'> Integer -2 Integer 2
'> Integer 601 Integer 30
'> Currency 8.5 Long 2
'> Single 4.75 Long 2
'> Double 6442450941 Long 306783379
'> Double -6442450944 Long -306783377
'> String
'> Integer:199 Integer:20000
'> Long:65533 Long:2147352578
'> Long:-65537 Double:2147483648
'> Long:92681 Double:4294976562
'> Double:2147483647 Double:2.30584300921369E+18
'> 0: 0 0 0 0 0 0 0 0 / 0 0 0 0 0 Integer
'> 1: 0 1 0 1 0 1 0 1 / 0 1 0 1 1 Integer
'> -1: 0 -1 0 -1 0 -1 0 -1 / 0 -1 0 -1 -1 Integer
'> 6: 0 6 -2 0 0 6 0 6 / 0 6 -2 0 6 Integer
'> 7: 1 0 -2 1 0 7 0 7 / 1 0 -2 1 7 Integer
'> -7: -1 0 2 -1 0 -7 0 -7 / -1 0 2 -1 -7 Integer
'> -8: -1 -1 2 -2 0 -8 0 -8 / -1 -1 2 -2 -8 Integer
'> 13: 1 6 -4 1 0 13 0 13 / 1 6 -4 1 13 Integer
'> -13: -1 -6 4 -1 0 -13 0 -13 / -1 -6 4 -1 -13 Integer
'> 999: 142 5 -333 0 0 999 0 999 / 142 5 -333 0 999 Integer
'> 1000: 142 6 -333 1 1 0 0 1000 / 142 6 -333 1 0 Integer
'> -1001: -143 0 333 -2 -1 -1 0 -1001 / -143 0 333 -2 -1 Integer
'> 32767: 4681 0 -10922 1 32 767 0 32767 / 4681 0 -10922 1 767 Integer
'> -32768: -4681 -1 10922 -2 -32 -768 0 0 / -4681 -1 10922 -2 -768 Long
'> 2147483647: 306783378 1 -715827882 1 2147483 647 1 32767 / 306783378 1 -715827882 1 647 Long
'> -2147483647: -306783378 -1 715827882 -1 -2147483 -647 -1 -32767 / -306783378 -1 715827882 -1 -647 Long
'> -2147483648: -306783378 -2 715827882 -2 -2147483 -648 -1 0 / -306783378 -2 715827882 -2 -648 Long
'> 2147483648
'> Double
'> -7 0 7 0
'> 4 0 2
'> 11 Division by zero True
'> 11
'> False True True False
'> True False False False
'> True False False True
'> True False False True
'> True True True False
'> Integer 31
'> Integer 25
'> Double 25.5
'> Double 84
'> Double 60758
'> Long 201999030
'> Double 3207984120
'> Double 41
'> Long 15
'> Double 1400
