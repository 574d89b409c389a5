-- String building by concatenation, then character reads.
local n = 0
local len = 0
for r = 0, @N@ - 1 do
    local s = ""
    for i = 0, 40 - 1 do
        s = s .. "ab"
    end
    for i = 1, 80 do
        local c = string.sub(s, i, i)
        if c == "a" then
            n = n + 1
        end
    end
    len = len + #s
end
print(n .. " " .. len)
