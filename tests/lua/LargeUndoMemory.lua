-- The undo history's memory is bounded on large patches, however the steps
-- come to it: the whole selection of 20,000 nodes dragged 200 times, and
-- of 99,000 nodes (the node cap is 100,000) 30 times, grow the editor's
-- heap by well under 300 MB; Undo still takes the last drag back. Then
-- Undo and Redo mixed in: 120 rounds of a drag, Undo and Redo, and a
-- user's trial comparing two arrangements (cycles of 8 drags, 5 Undo,
-- 3 Redo, 1 Undo, 2 drags) for 304 operations keep the heap within 300 MB
-- of the loaded patch, with Undo and Redo taking the last steps back and
-- forth all along; what the history keeps is about what it says it keeps.
-- (The sanitizers' build runs those at 5,000 nodes.) A history past its
-- bound lets its oldest steps go and keeps the last.

require 'init'
require 'Editor'
local History = require 'History'
local Large = dofile(arg[0]:gsub("[^/]*$", "") .. "support/LargePatch.lua")

local sanitized = os.getenv("ASAN_OPTIONS") ~= nil

local function loaded(count)
  local e = Editor.Load(Large.Grid(count))
  e:Resize(1280, 800)
  e:SelectAll()
  return e, Large.HeapMB()
end

-- Rounds of a drag, Undo and Redo, then the trial, on editor object e of
-- `count` nodes whose heap was `heap` MB once loaded.
local function mixed(e, count, heap)
  e:ClearHistory()
  local run = Large.Checked(e)
  local function within(what)
    local grown = Large.HeapMB() - heap
    print(string.format("%d nodes, %s: the heap grew %.1f MB; the history says %.1f MB in %d steps", count, what,
                        grown, e.history.bytes / 2 ^ 20, e.history:Counts()))
    assert(grown < 300, string.format("%d nodes, %s: the heap grew %.1f MB", count, what, grown))
  end
  for _ = 1, 120 do
    run("drag")
    run("undo")
    run("redo")
  end
  within("120 rounds of a drag, Undo and Redo")
  for i = 1, 304 do run(Large.trial[(i - 1) % #Large.trial + 1]) end
  within("304 operations of the trial")
  -- What the steps keep is about what the history counts (a coordinate
  -- counts eleven bytes, of the heap's eight): letting them go frees no
  -- more than that.
  local before, says = Large.HeapMB(), e.history.bytes / 2 ^ 20
  e:ClearHistory()
  local kept = before - Large.HeapMB()
  print(string.format("%d nodes: the steps kept %.1f MB; the history said %.1f MB", count, kept, says))
  assert(kept <= says + 2 + 0.05 * kept, string.format("the steps kept %.1f MB, the history said %.1f MB", kept, says))
end

for _, case in ipairs({{20000, 200}, {99000, 30}}) do
  local count, drags = case[1], case[2]
  local e, heap = loaded(count)
  Large.DragSelection(e, drags - 1)
  local beforeLast = e:Save()
  Large.DragSelection(e, 1)
  local grown = Large.HeapMB() - heap
  print(string.format("%d nodes, %d whole-selection drags: the heap grew %.1f MB", count, drags, grown))
  assert(grown < 300, string.format("%d nodes x %d drags: the heap grew %.1f MB", count, drags, grown))
  assert(e.history:Counts() == drags, "every drag is a step")
  e:Undo()
  assert(e:Save() == beforeLast, "Undo takes the last drag back")
  beforeLast = nil
  if count == 99000 and not sanitized then mixed(e, count, heap) end
  e:Close()
  e = nil
end
if sanitized then
  local e, heap = loaded(5000)
  mixed(e, 5000, heap)
  e:Close()
end

-- Past its bound of memory the oldest steps go, never the last: with the
-- bound lowered to about three drags' worth, the history keeps the last
-- few, and undoing them all comes back to where they started.
local e = Editor.Load(Large.Grid(5000))
e:Resize(1280, 800)
e:SelectAll()
local bound = History.maxBytes
History.maxBytes = 3.5 * 5000 * 30
Large.DragSelection(e, 5)
local positions = {}
while e.history:Counts() > 0 do
  positions[#positions + 1] = e:Save()
  e:Undo()
end
local kept = #positions
assert(kept >= 1 and kept <= 4, kept .. " steps kept")
for i = kept, 1, -1 do
  e:Redo()
  assert(e:Save() == positions[i], "Redo takes each step back")
end
History.maxBytes = bound
