local function main(n)
  local d, count = {}, 0
  local keys = n // 5
  for i = 0, keys - 1 do
    d["k" .. i] = i
    count = count + 1
  end
  local t = 0
  for i = 1, n do
    t = t + d["k" .. (i % keys)]
  end
  print(count .. " " .. t)
end
main(math.tointeger(tonumber(arg[1])))
