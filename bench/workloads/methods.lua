-- Method calls on a script object.
local Counter = {}
Counter.__index = Counter

function Counter.new(n)
    return setmetatable({ n = n }, Counter)
end

function Counter:add(k)
    self.n = (self.n + k) % 100003
    return self.n
end

local c = Counter.new(0)
local s = 0
for i = 0, @N@ - 1 do
    s = c:add(i % 5)
end
print(s)
