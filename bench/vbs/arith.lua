local function main(n)
  local t = 0
  for i = 1, n do
    t = t + (i % 7) * 3 - i // 5
  end
  print(t)
end
main(math.tointeger(tonumber(arg[1])))
