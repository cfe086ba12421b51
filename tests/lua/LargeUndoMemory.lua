-- The undo history's memory is bounded on large patches, however the edits
-- are made: the whole selection of 20,000 nodes dragged 200 times, and of
-- 99,000 nodes (the node cap is 100,000) 30 times, grow the editor's heap by
-- well under 300 MB; Undo still takes the last drag back. A history past its
-- bound lets its oldest steps go and keeps the last.

require 'init'
require 'Editor'
local Format = require 'Format'
local History = require 'History'
local Large = dofile(arg[0]:gsub("[^/]*$", "") .. "support/LargePatch.lua")

for _, case in ipairs({{20000, 200}, {99000, 30}}) do
  local count, drags = case[1], case[2]
  local e = Editor.Load(Large.Grid(count))
  e:Resize(1280, 800)
  e:SelectAll()
  local before = Large.HeapMB()
  Large.DragSelection(e, drags - 1)
  local beforeLast = e:Save()
  Large.DragSelection(e, 1)
  local grown = Large.HeapMB() - before
  print(string.format("%d nodes, %d whole-selection drags: the heap grew %.1f MB", count, drags, grown))
  assert(grown < 300, string.format("%d nodes x %d drags: the heap grew %.1f MB", count, drags, grown))
  assert(e.history:Counts() == drags, "every drag is a step")
  e:Undo()
  assert(e:Save() == beforeLast, "Undo takes the last drag back")
  e:Close()
  e = nil
  beforeLast = nil
end

-- Past its bound of memory the oldest steps go, never the last: with the
-- bound lowered to about three drags' worth, the history keeps the last
-- few, and undoing them all comes back to where they started.
local e = Editor.Load(Large.Grid(5000))
e:Resize(1280, 800)
e:SelectAll()
local bound = History.maxBytes
History.maxBytes = 3.5 * 5000 * 16
Large.DragSelection(e, 5)
local kept = e.history:Counts()
assert(kept >= 1 and kept <= 4, kept .. " steps kept")
local positions = {}
for i = 1, kept do
  positions[i] = e:Save()
  e:Undo()
end
for i = kept, 1, -1 do
  e:Redo()
  assert(e:Save() == positions[i], "Redo takes each step back")
end
History.maxBytes = bound
