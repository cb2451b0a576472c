local function add(a, b)
  return a + b
end
local function main(n)
  local t = 0
  for i = 1, n do
    t = add(t, i % 3)
  end
  print(t)
end
main(math.tointeger(tonumber(arg[1])))
