WScript.Echo "compiled first, so nothing prints"
x = 1
y = (x + 2
'> error 1006 at 3:11 Expected ')'
