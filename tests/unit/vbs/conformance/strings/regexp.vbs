' VBScript.RegExp: Test, Execute with matches and submatches, Replace.
Set re = CreateObject("VBScript.RegExp")
re.Pattern = "(\w+)@(\w+)\.com"
re.IgnoreCase = True
re.Global = True
WScript.Echo re.Test("mail BOB@Example.com now"), re.Test("nothing here")
Set ms = re.Execute("a@b.com, c@d.com")
WScript.Echo ms.Count
For Each m In ms
  WScript.Echo m.Value, m.FirstIndex, m.Length, m.SubMatches(0), m.SubMatches(1)
Next
WScript.Echo ms(1).SubMatches.Count
WScript.Echo re.Replace("x@y.com and z@w.com", "$2:$1")
re.Global = False
WScript.Echo re.Replace("x@y.com and z@w.com", "<$&>")
re.Pattern = "^\d{3}-\d{4}$"
WScript.Echo re.Test("555-1234"), re.Test("5555-1234")
'> True False
'> 2
'> a@b.com 0 7 a b
'> c@d.com 9 7 c d
'> 2
'> y:x and w:z
'> <x@y.com> and z@w.com
'> True False
' New RegExp makes the same object; a script's own class named RegExp would win.
Set r2 = New RegExp
r2.Pattern = "(\d+)-(\d+)"
r2.Global = True
WScript.Echo r2.Replace("10-20 30-40", "$2-$1"), TypeName(r2)
'> 20-10 40-30 IRegExp2
' Runaway backtracking ends in an error after a bounded number of steps instead of hanging.
Set r3 = New RegExp
r3.Pattern = "^(a+)+$"
On Error Resume Next
x = r3.Test(String(500, "a") & "!")
WScript.Echo Err.Number, r3.Test(String(500, "a"))
On Error GoTo 0
'> 5017 True
