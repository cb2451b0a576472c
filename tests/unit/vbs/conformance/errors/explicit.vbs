Option Explicit
Dim known
known = 1
WScript.Echo known
unknown = 2
WScript.Echo "never"
'> 1
'> error 500 at 5:1 Variable is undefined: 'unknown'
