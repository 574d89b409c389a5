-- A loop of calls to the host function add2(a, b).
local s = 0
for i = 0, @N@ - 1 do
    s = add2(s, i % 7)
end
print(s)
