' Property Get, Let and Set with arguments; Set on an object property; a default property.
Class Bag
  Private items(3)
  Private mOwner
  Public Default Property Get Item(i)
    Item = items(i)
  End Property
  Public Property Let Item(i, v)
    items(i) = v
  End Property
  Public Property Get Owner
    Set Owner = mOwner
  End Property
  Public Property Set Owner(o)
    Set mOwner = o
  End Property
End Class
Set b = New Bag
b.Item(1) = "one"
b(2) = "two"
WScript.Echo b.Item(1), b(2), IsEmpty(b(0))
Set b.Owner = CreateObject("Scripting.Dictionary")
b.Owner.Add "k", "v"
WScript.Echo b.Owner.Count, b.Owner("k"), TypeName(b.Owner)
'> one two True
'> 1 v Dictionary
