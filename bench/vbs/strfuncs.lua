local function main(n)
  local s = "the quick brown fox jumps over the lazy dog"
  local k = 0
  for i = 1, n do
    local t = s:gsub("o", "0")
    k = k + t:find("0", 1, true) + s:find("lazy", 1, true) + #t:sub(i % 20 + 1, i % 20 + 10)
  end
  print(k)
end
main(math.tointeger(tonumber(arg[1])))
