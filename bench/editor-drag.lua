-- A drag through the editor scripts: the script time of one MouseDrag that
-- moves the selected nodes, plus the Timer() that follows it, as a share of
-- the 16.7 ms display tick. Documents of 10 nodes with 20 cables and of 100
-- nodes with 200 cables, every node selected and dragged by its title; the
-- Timer() alone at rest is timed in the same run for comparison.
--
--   bin/velbrin-lua bench/editor-drag.lua [repeats]     (default 2000)
require 'init'
require 'Editor'

local repeats = tonumber(arg and arg[1]) or 2000
local tick = 1 / 60

local function build(n)
  local e = Editor()
  e:Resize(1600, 1200)
  local ids = {}
  for i = 1, n do
    ids[i] = assert(e:AddNode(i % 2 == 0 and "Mult" or "Add", Vec2(60 + 140 * ((i - 1) % 10), 1100 - 110 * math.floor((i - 1) / 10))))
  end
  local function out(i) return i % 2 == 0 and "product" or "sum" end
  for i = 1, n do
    local a, b = (i - 2) % n + 1, (i - 3) % n + 1
    assert(e:ConnectPorts(ids[a], out(a), ids[i], "a"))
    assert(e:ConnectPorts(ids[b], out(b), ids[i], "b"))
  end
  e:SelectAll()
  return e, ids
end

local function event(type, p)
  local ev = Event()
  ev.type, ev.button, ev.position = type, 1, p
  return ev
end

-- Median and best of `repeats` timings of f(i), in seconds.
local function time(f)
  local samples = {}
  for i = 1, repeats do
    local t = Timer()
    f(i)
    samples[i] = t:Elapsed()
  end
  table.sort(samples)
  return samples[math.floor(#samples / 2) + 1], samples[1]
end

print(string.format("editor drag, %d repeats (median, best; share of the %.1f ms tick)", repeats, tick * 1e3))
for _, n in ipairs({10, 100}) do
  local e, ids = build(n)
  collectgarbage()
  local rest = time(function() e:Timer() end)
  local start = e:GetTitlePosition(ids[1])
  e:ProcessEvent(event(Event.MouseDown, start))
  e:ProcessEvent(event(Event.MouseDrag, Vec2(start.x + 10, start.y)))
  local median, best = time(function(i)
    e:ProcessEvent(event(Event.MouseDrag, Vec2(start.x + 10 + i % 40, start.y - i % 30)))
    e:Timer()
  end)
  e:ProcessEvent(event(Event.MouseUp, Vec2(start.x, start.y)))
  assert(#e:GetSelection() == n)
  print(string.format("%3d nodes, %3d cables: drag + Timer %.3f ms (best %.3f) = %.4f of the tick; " ..
                      "Timer at rest %.3f ms; drag+Timer / Timer at rest %.1f",
                      n, 2 * n, median * 1e3, best * 1e3, median / tick, rest * 1e3, median / rest))
end
