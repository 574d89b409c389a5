-- Arithmetic loop: integer multiply, add, subtract and remainder.
local s = 0
for i = 0, @N@ - 1 do
    s = ((s + (i * 7)) - (i % 13)) % 1000003
end
print(s)
