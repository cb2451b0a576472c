' Literals, comments, continuation and separators.
WScript.Echo &HFF, &H10000, &HFFFF, &O17, &HFFFFFFFF
WScript.Echo TypeName(&HFFFF), TypeName(&H10000), TypeName(32767), TypeName(32768), TypeName(2147483648)
WScript.Echo 1.5E3, .5, 1E+20, 1.5E-7
WScript.Echo "say ""hi""" : Rem a comment after a separator
x = 1 + _
    2 + _
    3
wscript.echo X ' names ignore case
REM whole line comment
WScript.Echo TypeName(1.0), TypeName("s"), TypeName(True), TypeName(Empty), TypeName(Null), TypeName(Nothing)
WScript.Echo [my var]
'> 255 65536 -1 15 -1
'> Integer Long Integer Long Double
'> 1500 0.5 1E+20 1.5E-07
'> say "hi"
'> 6
'> Double String Boolean Empty Null Nothing
'>
