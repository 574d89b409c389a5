-- Prints the result table of bench/run.
--
--   lua5.4 report.lua STATUS.tsv SAMPLES.tsv WORKLOAD...
--
-- STATUS.tsv: workload, engine, status ("ok" or why not runnable), description.
-- SAMPLES.tsv: workload, round, engine, median seconds (one hyperfine run).
-- A cell shows the median over rounds of the engine's median time and, in
-- parentheses, the median over rounds of its ratio to Lua 5.4 in the same
-- round.
local statusPath, samplesPath = arg[1], arg[2]
local workloads = {}
for i = 3, #arg do workloads[#workloads + 1] = arg[i] end

local engines = { "lua54", "luajit", "as", "gadry" }
local titles = { lua54 = "Lua 5.4", luajit = "LuaJIT", as = "AngelScript", gadry = "gadryScript" }

local function split(line)
    local t = {}
    for field in (line .. "\t"):gmatch("([^\t]*)\t") do t[#t + 1] = field end
    return t
end

local status, describe = {}, {}
for line in io.lines(statusPath) do
    local f = split(line)
    status[f[1] .. "/" .. f[2]] = f[3]
    describe[f[1]] = f[4]
end

-- samples[w][round][engine] = seconds
local samples = {}
for line in io.lines(samplesPath) do
    local f = split(line)
    local w, r, e, t = f[1], tonumber(f[2]), f[3], tonumber(f[4])
    samples[w] = samples[w] or {}
    samples[w][r] = samples[w][r] or {}
    samples[w][r][e] = t
end

local function median(list)
    if #list == 0 then return nil end
    table.sort(list)
    local n = #list
    if n % 2 == 1 then return list[(n + 1) // 2] end
    return (list[n // 2] + list[n // 2 + 1]) / 2
end

local function ms(seconds)
    local v = seconds * 1000
    if v < 10 then return string.format("%.2f ms", v) end
    if v < 100 then return string.format("%.1f ms", v) end
    return string.format("%.0f ms", v)
end

local header = { "workload" }
for _, e in ipairs(engines) do header[#header + 1] = titles[e] end
print("| " .. table.concat(header, " | ") .. " |")
print("|" .. string.rep("---|", #header))

local goalRows = {}
for _, w in ipairs(workloads) do
    local row = { w .. ": " .. (describe[w] or "") }
    for _, e in ipairs(engines) do
        local st = status[w .. "/" .. e] or "not run"
        if st ~= "ok" then
            row[#row + 1] = "not runnable (" .. st .. ")"
        else
            local times, ratios = {}, {}
            for _, round in pairs(samples[w] or {}) do
                local t = round[e]
                if t then
                    times[#times + 1] = t
                    if round.lua54 and round.lua54 > 0 then ratios[#ratios + 1] = t / round.lua54 end
                end
            end
            local t, q = median(times), median(ratios)
            if not t then
                row[#row + 1] = "not timed"
            else
                row[#row + 1] = ms(t) .. (q and string.format(" (%.2f)", q) or "")
            end
        end
    end
    print("| " .. table.concat(row, " | ") .. " |")
    goalRows[#goalRows + 1] = w
end

-- The goal for gadryScript: at most Lua 5.4's time on every workload, and at
-- most twice Lua's on the 20000-line compile (start-up is shown, not judged).
local function goalLimit(w)
    if w == "startup" then return nil end
    if w == "compile20000" then return 2.0 end
    return 1.0
end
local met, judged, missed = 0, 0, {}
for _, w in ipairs(goalRows) do
    local limit = goalLimit(w)
    if limit then
        judged = judged + 1
        local ratios = {}
        for _, round in pairs(samples[w] or {}) do
            if round.gadry and round.lua54 and round.lua54 > 0 then ratios[#ratios + 1] = round.gadry / round.lua54 end
        end
        local q = status[w .. "/gadry"] == "ok" and median(ratios) or nil
        if q and q <= limit then
            met = met + 1
        else
            missed[#missed + 1] = w .. (q and string.format(" %.2f", q) or " not runnable")
        end
    end
end
if judged > 0 then
    print()
    print(string.format("gadryScript within the goal (ratio <= 1.00; compile20000 <= 2.00) on %d of %d workloads%s",
        met, judged, #missed > 0 and ("; not yet: " .. table.concat(missed, ", ")) or ""))
end

-- Growth of the compile workloads: time added per 1000 lines between the
-- sizes that were timed (equal figures mean linear growth).
local sizes = {}
for _, w in ipairs(workloads) do
    local n = tonumber(w:match("^compile(%d+)$"))
    if n then sizes[#sizes + 1] = n end
end
table.sort(sizes)
if #sizes >= 2 then
    local function medianTime(w, e)
        local times = {}
        for _, round in pairs(samples[w] or {}) do
            if round[e] then times[#times + 1] = round[e] end
        end
        return median(times)
    end
    print()
    local head = { "compile growth, ms per 1000 lines" }
    for _, e in ipairs(engines) do head[#head + 1] = titles[e] end
    print("| " .. table.concat(head, " | ") .. " |")
    print("|" .. string.rep("---|", #head))
    for i = 2, #sizes do
        local a, b = sizes[i - 1], sizes[i]
        local row = { a .. " to " .. b .. " lines" }
        for _, e in ipairs(engines) do
            local ta, tb = medianTime("compile" .. a, e), medianTime("compile" .. b, e)
            if status["compile" .. a .. "/" .. e] == "ok" and status["compile" .. b .. "/" .. e] == "ok" and ta and tb then
                row[#row + 1] = string.format("%.2f", (tb - ta) * 1000 / ((b - a) / 1000))
            else
                row[#row + 1] = "-"
            end
        end
        print("| " .. table.concat(row, " | ") .. " |")
    end
end
