-- The fuzzer's driver, run by velbrin-fuzz with its table of native helpers
-- (Call, BareGlobals, Render) and settings (seed, calls, seconds). Returns a
-- one-line summary.
local fuzz = ...
local Note, Render = fuzz.Call, fuzz.Render
local random = math.random
math.randomseed(fuzz.seed)

local function isNative(f)
  return type(f) == "function" and debug.getinfo(f, "S").what == "C"
end

-- ---- Entry points, found by walking the state ----
-- Every C function among the globals a bare state lacks, and every C function
-- held by such a global table (the class tables). Functions written in Lua
-- reach native code only through these.
local bare = fuzz.BareGlobals()
local entries = {}
local classNames = {}  -- class table -> its global name, for reports
local globalCount, methodCount = 0, 0
for name, value in pairs(_G) do
  if not bare[name] then
    if fuzz.skip[name] then
      -- left out by the caller
    elseif isNative(value) then
      entries[#entries + 1] = {name = name, f = value}
      globalCount = globalCount + 1
    elseif type(value) == "table" then
      classNames[value] = name
      for key, member in pairs(value) do
        if type(key) == "string" and isNative(member) and not fuzz.skip[name .. "." .. key] then
          entries[#entries + 1] = {name = name .. "." .. key, key = key, f = member}
          methodCount = methodCount + 1
        end
      end
    end
  end
end
table.sort(entries, function(a, b) return a.name < b.name end)
assert(#entries > 0, "no entry points found")

-- ---- Values ----
local NIL = {}
local nan, inf = 0 / 0, math.huge
local longString = string.rep("x", 70000)
local constants = {
  NIL, 0, -1, 1, 0.5, 2, 3, 7, 15, 16, 64, 127, 128, 1000, -0.0, nan, inf, -inf,
  2 ^ 31 - 1, 2 ^ 31, -2 ^ 31, 2 ^ 32, 2 ^ 53, 2 ^ 63, -2 ^ 63, 1e300, -1e300, 65535, 65536,
  "", longString, "\0", "a", "in", "out", "x", "NoteOn", "%s%n", "Sin", "Add",
  {}, {1, 2, 3}, {"in", "out"}, {x = 1}, {{}}, true, false,
  function() end, function() error("raised by an argument") end,
}
local objects = {}   -- userdata returned by calls (live and dead handles)
local strings = {}   -- short strings returned by calls (node and port names)
local kObjects, kStrings = 300, 100

local function keep(list, limit, value)
  if #list < limit then list[#list + 1] = value else list[random(limit)] = value end
end

local function absorb(value, depth)
  local t = type(value)
  if t == "userdata" then
    keep(objects, kObjects, value)
  elseif t == "string" then
    if #value <= 64 then keep(strings, kStrings, value) end
  elseif t == "table" and depth < 2 then
    local n = 0
    for _, v in pairs(value) do
      absorb(v, depth + 1)
      n = n + 1
      if n >= 8 then break end
    end
  end
end

local function anyValue()
  local r = random()
  if r < 0.45 and #objects > 0 then return objects[random(#objects)] end
  if r < 0.6 and #strings > 0 then return strings[random(#strings)] end
  local c = constants[random(#constants)]
  if c == NIL then return nil end
  return c
end

-- An object that answers `key` with this entry's function, when one is at hand.
local function selfFor(entry)
  if not entry.key then return anyValue() end
  for _ = 1, 12 do
    local o = objects[random(#objects + 1)]
    if o ~= nil then
      local ok, m = pcall(function() return o[entry.key] end)
      if ok and m == entry.f then return o end
    end
  end
  return anyValue()
end

local function describe(v)
  local t = type(v)
  if t == "string" then
    if #v > 40 then return ("<string of %d bytes>"):format(#v) end
    return ("%q"):format(v)
  elseif t == "number" then
    if v ~= v then return "nan" end
    return tostring(v)
  elseif t == "userdata" then
    return "<" .. (classNames[getmetatable(v)] or "userdata") .. ">"
  end
  return tostring(v):gsub(":.*", "")
end

local calls, errors = 0, 0
local args = {}

local function callWith(name, f, n)
  local parts = {}
  for i = 1, n do parts[i] = describe(args[i]) end
  Note(name .. "(" .. table.concat(parts, ", ") .. ")")
  calls = calls + 1
  local results = {pcall(f, unpack(args, 1, n))}
  if results[1] then
    for i = 2, #results do absorb(results[i], 0) end
  else
    errors = errors + 1
  end
  return results
end

-- Entry points that run for long (the self-check runners) are called again
-- only once in kSlowGap calls, so they do not eat the run.
local kSlow, kSlowGap = 0.05, 20000

local function fuzzEntry(entry)
  if entry.slowUntil and calls < entry.slowUntil then return end
  local n = random(0, 4)
  for i = 1, 5 do args[i] = nil end
  if entry.key and random() < 0.85 then
    args[1] = selfFor(entry)
    n = math.max(n, 1)
  end
  for i = (args[1] ~= nil and 2 or 1), n do args[i] = anyValue() end
  local before = os.clock()
  callWith(entry.name, entry.f, n)
  if os.clock() - before > kSlow then entry.slowUntil = calls + kSlowGap end
end

-- ---- Random edit sequences of patches ----
-- Patches, nodes and ports are made, cabled, removed, nested, given fallbacks,
-- tested and played through the engine, with mostly sensible arguments.
local nodeNames = {}
do
  local ok, names = pcall(GetNodeNames)
  if ok and type(names) == "table" then nodeNames = names end
end
local patches = {}
local nodes = {}

local function pick(list) return list[random(#list)] end

local function port(kind)
  if #nodes == 0 then return nil end
  local node = pick(nodes)
  local ok, names = pcall(node[kind .. "Names"], node)
  if not ok or #names == 0 then return nil end
  local ok2, p = pcall(node[kind], node, pick(names))
  return ok2 and p or nil
end

local function step(name, f, ...)
  local n = select("#", ...)
  for i = 1, 5 do args[i] = nil end
  for i = 1, n do args[i] = select(i, ...) end
  return callWith(name, f, n)
end

local edits = {
  function()
    local p = step("edit NewAudioPatch", NewAudioPatch)[2]
    if p then keep(patches, 6, p) end
  end,
  function()
    if #patches == 0 or #nodeNames == 0 then return end
    local p = pick(patches)
    local node = step("edit NewNode", p.NewNode, p, pick(nodeNames))[2]
    if node then keep(nodes, 60, node) end
  end,
  function()
    if #patches < 2 then return end
    local outer, inner = pick(patches), pick(patches)
    local node = step("edit NewPatchNode", outer.NewPatchNode, outer, inner)[2]
    if node then keep(nodes, 60, node) end
  end,
  function()
    if #patches == 0 then return end
    local p = pick(patches)
    local f = random() < 0.5 and p.NewInput or p.NewOutput
    local node = step("edit NewInput/NewOutput", f, p, pick({"in", "out", "level", "x"}), random(0, 3))[2]
    if node then keep(nodes, 60, node) end
  end,
  function()
    local input, output = port("GetInput"), port("GetOutput")
    if input and output then step("edit Connect", input.Connect, input, output) end
  end,
  function()
    local input = port("GetInput")
    if input then step("edit Disconnect", input.Disconnect, input) end
  end,
  function()
    local input = port("GetInput")
    if not input then return end
    local f = random() < 0.5 and input.SetFallback or input.SetFallbackSmoothed
    step("edit SetFallback", f, input, pick({0, 1, -1, 0.25, 440, 1e9, nan, inf}))
  end,
  function()
    if #patches == 0 or #nodes == 0 then return end
    local p = pick(patches)
    step("edit RemoveNode", p.RemoveNode, p, pick(nodes))
  end,
  function()
    if #patches == 0 then return end
    local p = pick(patches)
    step("edit TestProcess", p.TestProcess, p)
  end,
  function()
    if #nodes == 0 then return end
    local node = pick(nodes)
    step("edit node TestProcess", node.TestProcess, node)
  end,
  function()
    if #patches == 0 then return end
    step("edit SetPatch", engine.SetPatch, engine, pick(patches))
  end,
  function()
    local frames = pick({1, 7, 64, 512, 4096})
    Note("engine block of " .. frames .. " frames")
    calls = calls + 1
    Render(frames)
  end,
  function()
    if #patches > 0 then table.remove(patches, random(#patches)) end
  end,
}

-- Drops some values and collects, so handles whose owners are gone stay
-- behind in the pool.
local function collect()
  for i = #objects, 1, -1 do
    if random() < 0.3 then table.remove(objects, i) end
  end
  for i = #nodes, 1, -1 do
    if random() < 0.2 then table.remove(nodes, i) end
  end
  Note("collectgarbage")
  collectgarbage("collect")
end

-- ---- Rounds ----
local started = os.clock()
local limit, seconds = fuzz.calls, fuzz.seconds
-- Every entry point once with no arguments and once with a pooled self first.
for _, entry in ipairs(entries) do
  for i = 1, 5 do args[i] = nil end
  local before = os.clock()
  callWith(entry.name, entry.f, 0)
  if os.clock() - before > kSlow then entry.slowUntil = calls + kSlowGap end
  fuzzEntry(entry)
end
local rounds = 0
while calls < limit and (seconds == 0 or os.clock() - started < seconds) do
  if random() < 0.25 then
    pick(edits)()
  else
    fuzzEntry(entries[random(#entries)])
  end
  rounds = rounds + 1
  if rounds % 400 == 0 then collect() end
end
Note("after the rounds")
patches, nodes, objects, strings = {}, {}, {}, {}
collectgarbage("collect")
return ("%d calls (seed %d) over %d entry points (%d global functions, %d class functions); "
        .. "%d raised Lua errors; no fault"):format(calls, fuzz.seed, #entries, globalCount,
                                                   methodCount, errors)
