-- Sieve of Eratosthenes over an array of 4000 flags, repeated.
local flags = {}
local count = 0
for r = 0, @N@ - 1 do
    count = 0
    for i = 0, 4000 - 1 do
        flags[i] = 1
    end
    for i = 2, 4000 - 1 do
        if flags[i] > 0 then
            count = count + 1
            for j = i + i, 4000 - 1, i do
                flags[j] = 0
            end
        end
    end
end
print(count)
