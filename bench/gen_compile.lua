-- Writes the compile/load workload for one size in the three languages:
--
--   lua5.4 gen_compile.lua LINES OUTDIR
--
-- makes OUTDIR/compile<LINES>.gdr (exactly LINES lines), .lua and .as. All
-- three hold the same program: K small functions of straight-line compound
-- assignments, and a main that calls each once and prints a checksum. Each
-- function of the .gdr version is 13 lines (a comment, the header, braces,
-- one declaration, seven statements, a blank line) and Main has one call
-- line per function, so that the program stays well inside the engine's
-- 40000-instruction limit at 20000 lines.
local lines = tonumber(arg[1])
local outdir = arg[2]
assert(lines and outdir, "usage: lua5.4 gen_compile.lua LINES OUTDIR")

local perFunction = 14 -- 13 lines of the function, 1 call line in Main
local mainLines = 7    -- header, braces, declaration, init, print, newline
local header = 1       -- the first comment line
local k = (lines - mainLines - header) // perFunction
local pad = lines - mainLines - header - k * perFunction

-- The statements of function i: the same operations in every language.
local function steps(i)
    return {
        { "add", 17 + i % 23 },
        { "inc" },
        { "mul", 3 + i % 5 },
        { "dec" },
        { "mod", 1009 },
    }
end

local function write(path, text)
    local f = assert(io.open(path, "w"))
    f:write(text)
    f:close()
end

-- gadryScript
do
    local out = {}
    local function put(s) out[#out + 1] = s end
    put("// generated compile/load workload: " .. k .. " functions")
    for _ = 1, pad do put("//") end
    for i = 0, k - 1 do
        put("// f" .. i)
        put("func f" .. i .. "(var a)")
        put("{")
        put("    var b;")
        put("    b = a;")
        for _, s in ipairs(steps(i)) do
            if s[1] == "add" then put("    b += " .. s[2] .. ";")
            elseif s[1] == "inc" then put("    b ++;")
            elseif s[1] == "mul" then put("    b *= " .. s[2] .. ";")
            elseif s[1] == "dec" then put("    b --;")
            elseif s[1] == "mod" then put("    b %= " .. s[2] .. ";") end
        end
        put("    return b;")
        put("}")
        put("")
    end
    put("func Main()")
    put("{")
    put("    var s;")
    put("    s = 1;")
    for i = 0, k - 1 do put("    s = f" .. i .. "(s);") end
    put("    __print(s);")
    put("    __newLine();")
    put("}")
    assert(#out == lines, "line count " .. #out .. " ~= " .. lines)
    write(outdir .. "/compile" .. lines .. ".gdr", table.concat(out, "\n") .. "\n")
end

-- Lua (global functions: a chunk holds at most 200 locals)
do
    local out = {}
    local function put(s) out[#out + 1] = s end
    put("-- generated compile/load workload: " .. k .. " functions")
    for i = 0, k - 1 do
        put("-- f" .. i)
        put("function f" .. i .. "(a)")
        put("    local b")
        put("    b = a")
        for _, s in ipairs(steps(i)) do
            if s[1] == "add" then put("    b = b + " .. s[2])
            elseif s[1] == "inc" then put("    b = b + 1")
            elseif s[1] == "mul" then put("    b = b * " .. s[2])
            elseif s[1] == "dec" then put("    b = b - 1")
            elseif s[1] == "mod" then put("    b = b % " .. s[2]) end
        end
        put("    return b")
        put("end")
        put("")
    end
    put("local s")
    put("s = 1")
    for i = 0, k - 1 do put("s = f" .. i .. "(s)") end
    put("print(s)")
    write(outdir .. "/compile" .. lines .. ".lua", table.concat(out, "\n") .. "\n")
end

-- AngelScript
do
    local out = {}
    local function put(s) out[#out + 1] = s end
    put("// generated compile/load workload: " .. k .. " functions")
    for i = 0, k - 1 do
        put("// f" .. i)
        put("int f" .. i .. "(int a)")
        put("{")
        put("    int b;")
        put("    b = a;")
        for _, s in ipairs(steps(i)) do
            if s[1] == "add" then put("    b += " .. s[2] .. ";")
            elseif s[1] == "inc" then put("    b++;")
            elseif s[1] == "mul" then put("    b *= " .. s[2] .. ";")
            elseif s[1] == "dec" then put("    b--;")
            elseif s[1] == "mod" then put("    b %= " .. s[2] .. ";") end
        end
        put("    return b;")
        put("}")
        put("")
    end
    put("void main()")
    put("{")
    put("    int s;")
    put("    s = 1;")
    for i = 0, k - 1 do put("    s = f" .. i .. "(s);") end
    put("    printInt(s);")
    put("    newLine();")
    put("}")
    write(outdir .. "/compile" .. lines .. ".as", table.concat(out, "\n") .. "\n")
end
