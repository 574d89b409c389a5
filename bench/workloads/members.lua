-- Member reads and writes on a script object in a loop.
local p = { x = 0, y = 0, z = 0 }
for i = 0, @N@ - 1 do
    p.x = (p.x + i) % 10007
    p.y = (p.y + p.x) % 10009
    p.z = p.z + 1
end
print(p.x .. " " .. p.y .. " " .. p.z)
