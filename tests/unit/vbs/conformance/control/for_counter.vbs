' For counters: widening past their subtype's range, and bodies that change the counter.
Dim i, n
n = 0
For i = 32760 To CInt(32767) : n = n + 1 : Next
WScript.Echo TypeName(i), i, n
n = 0
For i = -32760 To -32775 Step -3 : n = n + 1 : Next
WScript.Echo TypeName(i), i, n
n = 0
For i = 2147483640 To 2147483647 Step 3 : n = n + 1 : Next
WScript.Echo TypeName(i), i, n
For i = 1 To 5
  If i = 2 Then i = CLng(4)
Next
WScript.Echo TypeName(i), i
For i = 0 To 3 Step 0.5 : n = i : Next
WScript.Echo TypeName(i), i, n
'> Long 32768 8
'> Long -32778 6
'> Double 2147483649 3
'> Integer 6
'> Double 3.5 3
