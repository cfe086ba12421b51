-- A transcript's fresh start on a large patch with a full history is cheap
-- and small, and the session replays to the live document:
--
-- * A session holds the document and no more than the history counts, for
--   every kind of step (moves, drags undone and redone, runs of nodes
--   deleted then undone and redone, long formulas, a sub-patch), and reads
--   back to the same steps.
-- * The whole selection of 5,000 nodes dragged 200 times through the
--   window's events; at the node cap (99,000 nodes) 30 times, then on
--   with Undo and Redo mixed in until the history is at its bound (the
--   sanitizers' build: 5,000 nodes, the bound lowered). The press at which
--   the transcript starts afresh costs about what saving the document
--   costs for each byte it writes (the better of two presses against the
--   better of two saves, so that a machine busy with other work does not
--   count), a session stays within the document and the history's bound,
--   the heap after it is back where it was, and the transcripts replay
--   within the replay's default bounds, with room to spare.

require 'init'
require 'Editor'
local History = require 'History'
local here = arg[0]:gsub("[^/]*$", "")
local Gestures = dofile(here .. "../../tools/record/Gestures.lua")
local Large = dofile(here .. "support/LargePatch.lua")

local sanitized = os.getenv("ASAN_OPTIONS") ~= nil

-- ---------------------------------------------------------------------------
-- What a session costs

-- What a session holds besides its document and its steps: the current
-- state's lines (its selection), each level's next id, the header.
local function sessionSlack(e) return 8 * #e.selection + 4096 end

local function loaded(count, title)
  local e = Editor.Load(Large.Grid(count, title))
  e:Resize(1280, 800)
  return e
end

local sessionCases = {
  {"single nodes moved", function(e)
    for i = 1, 40 do e:MoveNode(1 + 37 * i, Vec2(10 * i, 5 * i)) end
  end},
  {"drags of the whole selection undone and redone", function(e)
    e:SelectAll()
    for _ = 1, 30 do
      Large.DragSelection(e, 1)
      e:Undo()
      e:Redo()
    end
  end},
  {"runs of nodes deleted, undone and redone (titled at length)", function(e)
    for block = 1, 12 do
      local ids = {}
      for id = 100 * block, 100 * block + 29 do ids[#ids + 1] = id end
      e:SelectNodes(ids)
      e:DeleteSelection()
    end
    for _ = 1, 12 do e:Undo() end
    for _ = 1, 5 do e:Redo() end
  end},
  {"long formulas", function(e)
    local formula = "x + " .. string.rep("0", 12000) .. "1"
    for i = 1, 12 do assert(e:AddNode("= " .. formula .. " + " .. i, Vec2(40 * i, 40))) end
    for _ = 1, 6 do e:Undo() end
  end},
  {"a sub-patch", function(e)
    e:LoadSubPatch(Large.Grid(300))
    local sub = e:GetSelection()[1]
    e:EnterPatch(sub)
    for i = 1, 20 do e:MoveNode(i, Vec2(7 * i, 3 * i)) end
    e:ExitPatch()
    for _ = 1, 10 do e:Undo() end
  end},
}

for _, case in ipairs(sessionCases) do
  local what, edit = case[1], case[2]
  local e = loaded(2000, what:find("titled", 1, true) and string.rep("t", 1000))
  edit(e)
  local session, saved = e:SaveSession(), e:Save()
  local bound = #saved + e.history.bytes + sessionSlack(e)
  print(string.format("%s: a session of %d bytes; the document %d, the history says %d", what, #session, #saved,
                      e.history.bytes))
  assert(#session <= bound, string.format("%s: a session of %d bytes, past %d", what, #session, bound))
  -- Read back, the steps are the same, back and forth.
  local back = Editor.LoadSession(session)
  assert(back:Save() == saved, what .. ": the session reads back to the document")
  local undo, redo = e.history:Counts()
  assert(select(1, back.history:Counts()) == undo, what .. ": the undo steps read back")
  for _ = 1, undo do
    e:Undo()
    back:Undo()
    assert(back:Save() == e:Save(), what .. ": Undo in the session read back")
  end
  for _ = 1, undo + redo do
    e:Redo()
    back:Redo()
    assert(back:Save() == e:Save(), what .. ": Redo in the session read back")
  end
  e:Close()
  back:Close()
end

-- ---------------------------------------------------------------------------
-- Fresh starts

-- The replay's default bound of a transcript file, and what the editor
-- records after a fresh start before the next one.
local fileBound, recordedBound = 512 * 2 ^ 20, 64 * 2 ^ 20

-- The better of two runs of f: its processor time and first results.
local function best(f)
  local seconds, a, b = Large.Seconds(f)
  local again = Large.Seconds(f)
  return math.min(seconds, again), a, b
end

-- The press on empty space at which the transcript starts afresh, twice:
-- its processor time, the transcript after the first, and the heap of the
-- editor's scripts before and after it. Checked against the document's
-- saved text: the time a byte, against what a save takes a byte (the
-- better of two of each); the size, within the document and the history's
-- bound.
local function freshStart(e, what)
  local savedSeconds, saved = best(function() return e:Save() end)
  e:SetTranscriptBound(0)
  local heap = Large.EditorHeapMB(e)
  local seconds, transcript, heapAfter = math.huge, nil, nil
  for _ = 1, 2 do
    seconds = math.min(seconds, Large.PressFreshStart(e))
    if not transcript then
      transcript = Gestures.ReadFile(e:GetTranscriptPath())
      heapAfter = Large.EditorHeapMB(e)
    end
  end
  e:SetTranscriptBound(recordedBound)
  assert(transcript:find("\neditor = Editor.LoadSession(", 1, true), "the transcript started afresh")
  local historyBytes = e:Peek("return editor.history.bytes")
  print(string.format("%s: the fresh start took %.2f s for %.1f MiB, a save %.2f s for %.1f MiB; the heap %.1f -> " ..
                      "%.1f MB", what, seconds, #transcript / 2 ^ 20, savedSeconds, #saved / 2 ^ 20, heap, heapAfter))
  local perByte, savePerByte = seconds / #transcript, savedSeconds / #saved
  assert(perByte <= 2 * savePerByte + 0.05 / #transcript,
         string.format("%s: the fresh start took %.2f s of processor time for %d bytes, a save %.3f s for %d", what,
                       seconds, #transcript, savedSeconds, #saved))
  -- Quoted, the session grows by its escapes (its document's line ends and
  -- quotes) and the lines around it.
  local bound = 1.02 * #saved + historyBytes + 1024 * 1024
  assert(#transcript <= bound, string.format("%s: a transcript of %d bytes past %d", what, #transcript, bound))
  assert(#transcript + recordedBound <= fileBound / 2,
         string.format("%s: a transcript of %d bytes leaves no room", what, #transcript))
  assert(heapAfter - heap <= math.max(16, 0.1 * heap),
         string.format("%s: the heap grew from %.1f to %.1f MB", what, heap, heapAfter))
  return transcript
end

local e = Large.DraggedEditor(5000, 200)
assert(e:Peek("return #editor.history.undo") == 200, "every drag is a step")
local before = Gestures.ReadFile(e:GetTranscriptPath())
local after = freshStart(e, "5,000 nodes dragged 200 times")
local saved = e:Save()
e:Close()
Large.Replays(before, saved, "5,000 nodes dragged 200 times")
Large.Replays(after, saved, "5,000 nodes dragged 200 times, started afresh")

-- At the cap: 30 drags, then cycles of three drags, Undo and Redo until the
-- history lets its oldest steps go.
local count = sanitized and 5000 or 99000
local cap = Large.DraggedEditor(count, 30)
assert(cap:Peek("return #editor.history.undo") == 30, "every drag is a step")
freshStart(cap, count .. " nodes dragged 30 times")
cap:SelectAll()   -- the presses on empty space let the selection go
if sanitized then
  -- About 16 drags' worth (recorded: the fresh start below leaves it out).
  cap:EvalLua("require('History').maxBytes = " .. 16 * count * 30)
end
local edits = 30
repeat
  for _ = 1, 3 do Large.DragThrough(cap) end
  cap:Undo()
  cap:Tick(1)
  cap:Redo()
  cap:Tick(1)
  edits = edits + 3
until cap:Peek("return #editor.history.undo") < edits or edits > 400
local steps, bytes = cap:Peek("return #editor.history.undo, editor.history.bytes")
print(string.format("%d nodes: %d steps of %d edits kept, %.1f MB", count, steps, edits, bytes / 2 ^ 20))
assert(steps < edits, "the history is at its bound")
after = freshStart(cap, count .. " nodes, the history at its bound")
saved = cap:Save()
cap:Close()
Large.Replays(after, saved, count .. " nodes, the history at its bound, started afresh")
