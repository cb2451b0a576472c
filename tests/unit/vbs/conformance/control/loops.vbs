' Loops: For with Step, For Each, Do forms, While, Exit.
For i = 10 To 1 Step -3 : s = s & i & " " : Next
WScript.Echo s, i
s = ""
For x = 0 To 1 Step 0.25 : s = s & x & " " : Next
WScript.Echo s
n = 0
Do
  n = n + 1
  If n = 3 Then Exit Do
Loop
WScript.Echo n
Do Until n >= 6 : n = n + 1 : Loop
WScript.Echo n
Do : n = n - 1 : Loop While n > 2
WScript.Echo n
While n < 5
  n = n + 1
Wend
WScript.Echo n
For Each v In Array(1, "two", 3.5)
  If v = "two" Then Exit For
  WScript.Echo v
Next
For i = 1 To 3
  For j = 1 To 3
    If j = 2 Then Exit For
    WScript.Echo i & "," & j
  Next
Next
For i = 1 To 0 : WScript.Echo "never" : Next
WScript.Echo i
'> 10 7 4 1  -2
'> 0 0.25 0.5 0.75 1 
'> 3
'> 6
'> 2
'> 5
'> 1
'> 1,1
'> 2,1
'> 3,1
'> 1
