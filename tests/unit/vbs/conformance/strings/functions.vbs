' String functions bound to the runtime library.
s = "Hello, World"
WScript.Echo Len(s), Left(s, 5), Right(s, 5), Mid(s, 8), Mid(s, 8, 3), UCase(s), LCase(s)
WScript.Echo InStr(s, "o"), InStr(6, s, "o"), InStr(s, "z"), InStr(1, s, "WORLD", vbTextCompare), InStrRev(s, "o")
WScript.Echo Replace(s, "l", "L"), Replace("aaa", "a", "b", 2, 1), StrReverse("abc"), "[" & Trim("  x  ") & "]"
WScript.Echo "[" & LTrim("  x ") & "]", "[" & RTrim(" x  ") & "]", Space(3) & "|", String(3, "*"), String(2, 65)
WScript.Echo Asc("A"), Chr(66), AscW("a"), ChrW(67), StrComp("a", "B"), StrComp("a", "A", 1), StrComp("b", "a")
WScript.Echo Join(Filter(Array("apple", "banana", "cherry"), "an"), ","), Join(Filter(Array("ab", "cd"), "a", False), ",")
WScript.Echo Escape("a b&c"), Unescape("%41%20"), LCase(Null) = Null, IsNull(Left(Null, 1)), Len(12345)
WScript.Echo FormatNumber(1234.567, 2), FormatNumber(0.5, 0), FormatPercent(0.256, 1), Len(Empty)
'> 12 Hello World World Wor HELLO, WORLD hello, world
'> 5 9 0 8 9
'> HeLLo, WorLd ba cba [x]
'> [x ] [ x]    | *** AA
'> 65 B 97 C 1 0 1
'> banana cd
'> a%20b%26c A   True 5
'> 1,234.57 1 25.6% 0
