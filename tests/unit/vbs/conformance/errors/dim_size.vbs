' Dim takes its sizes as whole numbers written out: anything else is for ReDim.
n = 2
Dim a(n)
'> error 1026 at 3:7 Expected integer constant
