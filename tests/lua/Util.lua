-- Script utilities: stopwatch, protected call helpers, counters, self-check
-- runners and analytics hooks.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "call did not fail")
  return tostring(err)
end

-- Timer: it counts from its start or its reset, read against a stopwatch
-- started just before each (a microsecond's rounding either way), however
-- long a busy machine keeps this script waiting in between.
local outer = Timer()
local t = Timer()
local e = t:Elapsed()
assert(type(e) == "number" and e >= 0 and e <= outer:Elapsed() + 1e-6, e)
local spin = os.clock() + 0.02
while os.clock() < spin do end
assert(t:Elapsed() >= 0.015)
local mark = Timer()
t:Reset()
assert(t:Elapsed() <= mark:Elapsed() + 1e-6)
assert(fails(t.Elapsed, 5):find("Bad argument type"))
assert(fails(t.Reset, {}):find("Bad argument type"))
assert(getmetatable(t).__persist(t) == __ReturnNil)

-- Protected call helpers: no results, errors stop here.
local helpers = {"Wormhole", "Wormhole_DrawNode", "Wormhole_DrawText", "Wormhole_DrawConnection",
                 "Wormhole_DrawADSR", "Wormhole_DrawKnob", "Wormhole_DrawInput",
                 "Wormhole_DrawOutput", "Wormhole_FindInput"}
for _, name in ipairs(helpers) do
  local helper = _G[name]
  local ran = false
  assert(select("#", helper(function() ran = true return 1, 2 end)) == 0, name)
  assert(ran, name)
  assert(select("#", helper(function() error("boom") end)) == 0, name)
  assert(select("#", helper(function() error({}) end)) == 0, name)
  assert(fails(helper):find("function expected, got no value"), name)
  assert(fails(helper, 5):find("function expected, got number"), name)
end
-- The last argument is the one called.
local which
Wormhole(function() which = 1 end, function() which = 2 end)
assert(which == 2)

local process = Wormhole_PatchProcessEvent
assert(process(function() return 5, 6 end) == 5)
assert(select("#", process(function() return 5, 6 end)) == 1)
assert(select("#", process(function() end)) == 1 and process(function() end) == nil)
assert(select("#", process(function() error("bad event") end)) == 1)
assert(process(function() error("bad event") end) == nil)
assert(fails(process):find("function expected"))

-- Counters
assert(type(GetTotalPtrBaseCount()) == "number" and GetTotalPtrBaseCount() >= 0)
assert(type(GetArrayBytes()) == "number" and GetArrayBytes() >= 0)

-- Self-check runners
assert(type(RunTests) == "function")
RunTest("noSuchSelfCheck")  -- reports and returns
assert(fails(RunTest):find("bad argument #1"))

-- Analytics hooks do nothing but check their arguments.
assert(select("#", AnalyticsEvent("opened", "patch")) == 0)
assert(select("#", AnalyticsError("failed", "detail")) == 0)
assert(fails(AnalyticsEvent, "only one"):find("bad argument #2"))
assert(fails(AnalyticsError):find("bad argument #1"))

-- Scripts get a transcript only from the editor; the class exists.
assert(type(Transcript) == "table" and Transcript.Begin and Transcript.End)
assert(fails(Transcript.Begin, 1):find("Bad argument type"))

PrintStack()
