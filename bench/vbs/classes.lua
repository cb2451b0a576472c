local Counter = {}
Counter.__index = Counter
function Counter.new()
  return setmetatable({total = 0, step = 1}, Counter)
end
function Counter:getTotal() return self.total end
function Counter:setStepBy(v) self.step = v end
function Counter:bump(k) self.total = self.total + k * self.step end
local function main(n)
  local c = Counter.new()
  local t = 0
  for i = 1, n do
    c:setStepBy(i % 3)
    c:bump(2)
    t = t + (c:getTotal() % 7)
  end
  print(c:getTotal() .. " " .. t)
end
main(math.tointeger(tonumber(arg[1])))
