-- Mutated saved patches through Editor.Load, Paste and LoadSubPatch: every
-- input is either read (and then saves to bytes that read back the same)
-- or refused with a "cannot load the patch" error; when the bytes are
-- refused Paste changes nothing and raises nothing, LoadSubPatch changes
-- nothing and raises why; nothing in the bytes is ever run, and no input
-- takes long.
--
--   velbrin-lua EditorFuzz.lua [count [seed]]     (default 1500 inputs, seed 1)
-- scripts/fuzz-patch.sh runs the long form.

local count = tonumber(arg and arg[1]) or 1500
local seed = tonumber(arg and arg[2]) or 1
-- How long one input may take: a second of processor time (os.clock), or
-- when that is passed, four times what reading and saving every seed takes
-- at that moment. A loaded machine slows an input and the seeds alike (the
-- seeds' delay lines fill pages the kernel hands out more slowly), so load
-- alone trips nothing, while an input that works far longer than the
-- largest seed still fails; an input that never returns is the chunk
-- runner's to catch (scripts/lua-chunks.sh).
local slowest, slowFactor = 1.0, 4

require 'init'
require 'Editor'
local Format = require 'Format'

-- Seeds: a patch of every kind of record, and the examples.
local function seedPatch()
  local e = Editor()
  local osc = e:AddNode("Osc", Vec2(10, 20))
  local note = e:AddNode("MidiNote", Vec2(0, 0))
  local expr = e:AddNode("= a * 0.5 + b", Vec2(30, 40))
  local sub = e:AddNode("Sub-patch", Vec2(50, 60))
  local out = e:AddNode("Output", Vec2(70, 80))
  e:InsertPlugin("Some Maker: \"Quoted\\Unit\"")
  e:ConnectPorts(note, "pitch", osc, "pitch")
  e:ConnectPorts(osc, "out", expr, "a")
  e:SetInputValue(osc, "amplitude", 1 / 3)
  e:EnterPatch(sub)
  local i = e:AddNode("Input", Vec2(0, 0))
  local o = e:AddNode("Output", Vec2(9, 9))
  e:ConnectPorts(i, "in", o, "out")
  e:ExitPatch()
  e:ConnectPorts(expr, "output", sub, "In 1")
  e:ConnectPorts(sub, "Out 1", out, "out")
  local text = e:Save()
  -- A unit state with every byte value.
  local all = {}
  for b = 0, 255 do all[#all + 1] = string.char(b) end
  return (text:gsub('(unit %d+ "[^\n]*") %-', "%1 " .. Format.EncodeBase64(table.concat(all))))
end
local seeds = {seedPatch()}
for _, name in ipairs({"chord", "midi-synth", "echo"}) do
  local f = io.open(resourcesDir .. "/" .. name .. ".velbrin", "rb")
  if f then
    seeds[#seeds + 1] = f:read("*a")
    f:close()
  end
end

local random = math.random
math.randomseed(seed)

local function lines(s)
  local out = {}
  for l in s:gmatch("([^\n]*)\n") do out[#out + 1] = l end
  while #out < 2 do out[#out + 1] = "" end
  return out
end

local tokens = {"0", "-1", "1e308", "1e309", "-0", "nan", "inf", "0x1p4", "999999", "1000000",
                "99999999999", "64", "63", "\"\"", "\"\\x00\"", "\"\\q\"", "-", "==", "AAAA",
                "sub", "end", "node", "cable", "value", "unit", "view", "channel", "formula",
                "\"Osc\"", "\"Sub-patch\"", "\"Expr\"", "\"Unit\"", "\"Input\"", "\"Output\"",
                "\"" .. string.rep("w", 70000) .. "\"", "os.exit(9)", "]]", "\27LJ"}

local mutations = {
  function(s)  -- one byte changed
    local i = random(1, #s)
    return s:sub(1, i - 1) .. string.char(random(0, 255)) .. s:sub(i + 1)
  end,
  function(s)  -- cut short
    return s:sub(1, random(0, #s - 1))
  end,
  function(s)  -- a range removed
    local i = random(1, #s)
    return s:sub(1, i - 1) .. s:sub(i + random(1, 40))
  end,
  function(s)  -- a line repeated or dropped
    local l = lines(s)
    local i = random(2, #l)
    if random(2) == 1 then table.insert(l, i, l[random(2, #l)]) else table.remove(l, i) end
    return table.concat(l, "\n") .. "\n"
  end,
  function(s)  -- two lines swapped
    local l = lines(s)
    local i, j = random(2, #l), random(2, #l)
    l[i], l[j] = l[j], l[i]
    return table.concat(l, "\n") .. "\n"
  end,
  function(s)  -- a field replaced
    local l = lines(s)
    local i = random(2, #l)
    local f = {}
    for w in l[i]:gmatch("%S+") do f[#f + 1] = w end
    if #f > 0 then f[random(1, #f)] = tokens[random(1, #tokens)] end
    l[i] = table.concat(f, " ")
    return table.concat(l, "\n") .. "\n"
  end,
  function(s)  -- two saves spliced
    local t = seeds[random(1, #seeds)]
    return s:sub(1, random(1, #s)) .. t:sub(random(1, #t))
  end,
  function(s)  -- deep nesting
    local n = random(28, 40)
    local l = {"velbrin-patch 1"}
    for _ = 1, n do l[#l + 1] = 'node 1 "Sub-patch" 0 0 "s"' l[#l + 1] = "sub 1" end
    for _ = 1, n do l[#l + 1] = "end" end
    return table.concat(l, "\n") .. "\n"
  end,
  function(s)  -- code instead of data
    local code = {"fuzzRan = true\n", "velbrin-patch 1\nfuzzRan = true\n", string.dump(function() fuzzRan = true end)}
    return code[random(1, #code)]
  end,
}

-- The processor time of the seeds read, saved and read again.
local function seedSeconds()
  local t0 = os.clock()
  for _, s in ipairs(seeds) do Editor.Load(Editor.Load(s):Save()) end
  return os.clock() - t0
end

local survivor = Editor.Load(seeds[1])
local survivorBytes = survivor:Save()
local read, refused = 0, 0
local started = os.clock()
for n = 1, count do
  local s = seeds[random(1, #seeds)]
  for _ = 1, random(1, 3) do s = mutations[random(1, #mutations)](s) end
  local t0 = os.clock()
  if os.getenv("FUZZ_DUMP") and n == tonumber(os.getenv("FUZZ_DUMP")) then io.open("/tmp/fuzz-input", "wb"):write(s) end
  local ok, e = pcall(Editor.Load, s)
  if ok then
    read = read + 1
    local again = e:Save()
    local ok2, f = pcall(Editor.Load, again)
    assert(ok2, "a saved patch does not read back: " .. tostring(f))
    assert(f:Save() == again, "a saved patch reads back to other bytes")
  else
    refused = refused + 1
    assert(type(e) == "string" and e:find("^cannot load the patch: "), "input " .. n .. ": " .. tostring(e))
    survivor:Paste(s)
    local added, why = pcall(survivor.LoadSubPatch, survivor, s)
    assert(not added and type(why) == "string", "input " .. n .. ": a refused sub-patch raised " .. tostring(why))
    assert(survivor:Save() == survivorBytes, "refused bytes changed the document")
  end
  assert(rawget(_G, "fuzzRan") == nil, "bytes were run")
  local took = os.clock() - t0
  if took > slowest then
    local seedsTook = seedSeconds()
    assert(took < slowFactor * seedsTook,
           string.format("input %d took %.2f s, the seeds %.2f s", n, took, seedsTook))
  end
  if n % 50 == 0 then collectgarbage() end
end
print(string.format("EditorFuzz.lua: %d inputs (seed %d): %d read, %d refused, %.1f s", count, seed, read,
                    refused, os.clock() - started))
