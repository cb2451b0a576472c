' A method's arguments in parentheses are no call statement either.
WScript.Echo("a", "b")
'> error 1044 at 2:23 Cannot use parentheses when calling a Sub
