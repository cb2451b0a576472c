local function main(n)
  local a = {}
  for i = 0, 999 do a[i] = 0 end
  for i = 1, n do
    a[i % 1000] = a[(i + 1) % 1000] + 1
  end
  local t = 0
  for i = 0, 999 do t = t + a[i] end
  print(t)
end
main(math.tointeger(tonumber(arg[1])))
