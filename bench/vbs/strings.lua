local function main(n)
  local buf = {}
  for i = 1, n do
    buf[#buf + 1] = "x" .. (i % 10)
  end
  local s = table.concat(buf)
  local k = 0
  for i = 1, n // 3 do
    k = k + #(s:sub(i, i + 4) .. ("ab"):upper())
  end
  print(#s .. " " .. k)
end
main(math.tointeger(tonumber(arg[1])))
