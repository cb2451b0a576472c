' Two or more arguments in parentheses are no call statement.
Sub Two(a, b)
End Sub
Two(1, 2)
'> error 1044 at 4:10 Cannot use parentheses when calling a Sub
