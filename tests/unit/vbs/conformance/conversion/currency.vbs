' Currency is a whole number of 1/10000 units in 64 bits: conversions and sums keep every digit up to
' 922,337,203,685,477.5807, beyond is Overflow (6), and CStr and & print the exact decimal.
WScript.Echo CCur(17167680177565), CCur(5E14), TypeName(CCur(5E14)), CCur(-17167680177565)
top = CCur(922337203685477) + CCur(0.5807)
bottom = CCur(-922337203685477) - CCur(0.5808)
WScript.Echo top, bottom, TypeName(top)
On Error Resume Next
For Each text In Array("top + CCur(0.0001)", "bottom - 1", "-bottom", "CCur(922337203685478)", _
                       "CCur(-1E15)", "top * 2", "CCur(5E14) * CCur(5E14)")
  Err.Clear
  x = Eval(text)
  WScript.Echo text, Err.Number, Err.Description
Next
On Error GoTo 0
' + and - with Integer, Long, Currency, Double and numeric text stay Currency and exact; * stays
' Currency with whole numbers and Currency and is a Double with a Double; / is always a Double.
x = CCur(17167680177565.5)
WScript.Echo x + 1, x - 2, x + CLng(100000), x * 2, x * CCur(1.5), x + 0.25, x - "0.5"
WScript.Echo TypeName(x + 1), TypeName(x + 0.25), TypeName(x + "1"), TypeName(x * 2), TypeName(x * CCur(2))
WScript.Echo TypeName(x * 1.5), TypeName(x * CSng(2)), TypeName(x / 2), TypeName(-x)
WScript.Echo CCur(0.1) + 0.2, CCur(2.5) * CCur(0.0001), CCur(1.23456), CCur(0.5) - CCur(0.75)
WScript.Echo CStr(CCur(12.5)) & "|" & CCur(100.25) & "|" & CCur(-0.5) & "|" & CCur(3) & "|" & CCur(0)
WScript.Echo Int(CCur(-17167680177565.5)), Fix(CCur(-17167680177565.5)), Int(x), Abs(bottom + 1)
WScript.Echo Round(x), Round(CCur(17167680177565.125), 2), Round(CCur(0.135), 2), Round(bottom + 1, 3), TypeName(Round(x))
'> 17167680177565 500000000000000 Currency -17167680177565
'> 922337203685477.5807 -922337203685477.5808 Currency
'> top + CCur(0.0001) 6 Overflow
'> bottom - 1 6 Overflow
'> -bottom 6 Overflow
'> CCur(922337203685478) 6 Overflow
'> CCur(-1E15) 6 Overflow
'> top * 2 6 Overflow
'> CCur(5E14) * CCur(5E14) 6 Overflow
'> 17167680177566.5 17167680177563.5 17167680277565.5 34335360355131 25751520266348.25 17167680177565.75 17167680177565
'> Currency Currency Currency Currency Currency
'> Double Double Double Currency
'> 0.3 0.0002 1.2346 -0.25
'> 12.5|100.25|-0.5|3|0
'> -17167680177566 -17167680177565 17167680177565 922337203685476.5808
'> 17167680177566 17167680177565.12 0.14 -922337203685476.581 Currency
