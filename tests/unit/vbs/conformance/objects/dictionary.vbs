' Scripting.Dictionary: keys in insertion order, default Item, CompareMode, For Each over keys.
Set d = CreateObject("Scripting.Dictionary")
d.Add "b", 2
d.Add "a", 1
d("c") = 3
d.Item("b") = 20
WScript.Echo d.Count, d("b"), d.Item("a"), d.Exists("c"), d.Exists("C")
For Each k In d : WScript.Echo k & "=" & d(k) : Next
k = d.Keys : v = d.Items
WScript.Echo Join(k, ","), v(2), UBound(k)
d.Remove "a"
WScript.Echo d.Count, Join(d.Keys, ",")
x = d("missing")
WScript.Echo d.Count, IsEmpty(x)
d.Key("b") = "bb"
WScript.Echo Join(d.Keys, ",")
d.RemoveAll
WScript.Echo d.Count
Set t = CreateObject("Scripting.Dictionary")
t.CompareMode = vbTextCompare
t.Add "Key", 1
WScript.Echo t.Exists("KEY"), t("kEy")
Set n = CreateObject("Scripting.Dictionary")
n.Add 1, "one"
WScript.Echo n.Exists(1), n.Exists("1")
'> 3 20 1 True False
'> b=20
'> a=1
'> c=3
'> b,a,c 3 2
'> 2 b,c
'> 3 True
'> bb,c,missing
'> 0
'> True 1
'> True False
