-- What undo steps, a transcript's fresh start and replays cost on large
-- patches, for one build's scripts and editor. The patch is the grid of N
-- cabled "Add" nodes (bench/grid-patch.lua); each measure prints one line.
--
--   heap N D         the whole selection dragged D times by a node's title
--                    (press, drag, release to the editor object of this
--                    state): how much the heap grew, in MB, after a full
--                    collection
--   fresh N D        the same through an Editor (the window's events, a
--                    tick after each drag), then the press at which the
--                    transcript starts afresh: its processor time
--   replay-drags N D that session replayed into a new Editor, without and
--                    with the fresh start: each replay's processor time
--   replay-adds N    8 nodes added through the window's gestures, undone
--                    and redone, replayed into a new Editor
--   rounds N R       R rounds of a whole-selection drag, Undo and Redo
--                    through an Editor: how much its scripts' heap grew
--                    over the loaded patch, after a full collection, and
--                    what the history says it keeps; then the press at
--                    which the transcript starts afresh: its processor
--                    time, the transcript's size, the heap after it and
--                    the process's peak resident size before and after;
--                    then whether the transcript replays with the default
--                    bounds (and in how long)
--
-- Replays run with the time budget lifted, so that a build whose replays
-- take longer than its budget can be measured too (but for `rounds`, which
-- asks for the default bounds). To compare two builds,
-- run each measure with one and the other in turn on one core, e.g.
--
--   for r in 1 2 3; do for b in before after; do taskset -c 3 $b/build/bin/velbrin-lua \
--     --resources $b/resources bench/large-sessions.lua fresh 5000 200; done; done
local mode, count, drags = arg[1], tonumber(arg[2]), tonumber(arg[3])
local here = arg[0]:gsub("[^/]*$", "")
local Gestures = dofile(here .. "../tools/record/Gestures.lua")
local Large = dofile(here .. "../tests/lua/support/LargePatch.lua")

-- Replays the text into a new Editor with the budget lifted: its
-- processor time.
local function replay(text)
  local path = os.tmpname()
  Gestures.WriteFile(path, text)
  local e = NewNativeEditor(nil, true)
  e:SetReplayLimits{seconds = 100000}
  local seconds, ok, why = Large.Seconds(function() return e:PlayTranscript(path) end)
  os.remove(path)
  e:Close()
  assert(ok, why)
  return seconds
end

if mode == "heap" then
  require 'init'
  require 'Editor'
  local e = Editor.Load(Large.Grid(count))
  e:Resize(1280, 800)
  e:SelectAll()
  local before = Large.HeapMB()
  Large.DragSelection(e, drags)
  print(string.format("heap %d %d: %.1f MB", count, drags, Large.HeapMB() - before))
  return
end

if mode == "replay-adds" then
  -- An Editor, through the window's events.
  local e = NewNativeEditor(Large.Grid(count), true)
  e:SetListener({})
  e:Resize(1280, 800)
  e:Tick(4)
  for i = 1, 8 do
    local p = Vec2(100 + 60 * i, 700)
    e:ProcessEvent{type = "Event.MouseMove", button = 1, position = p, modifiers = 0}
    e:ProcessEvent{type = "Event.MouseDown", button = 3, position = p, modifiers = 0}
    e:Tick(1)
    e:EnterText("Add")
    e:Tick(4)
  end
  for _ = 1, 8 do e:Undo() e:Tick(2) end
  for _ = 1, 8 do e:Redo() e:Tick(2) end
  local text = Gestures.ReadFile(e:GetTranscriptPath())
  e:Close()
  print(string.format("replay-adds %d: %.2f s", count, replay(text)))
  return
end

if mode == "rounds" then
  local function peak()
    for line in io.lines("/proc/self/status") do
      local kb = line:match("^VmHWM:%s+(%d+)")
      if kb then return tonumber(kb) / 1024 end
    end
  end
  local e = Large.DraggedEditor(count, 0)
  local loaded = Large.EditorHeapMB(e)
  for _ = 1, drags do
    Large.DragThrough(e)
    e:Undo()
    e:Tick(1)
    e:Redo()
    e:Tick(1)
  end
  local heap = Large.EditorHeapMB(e)
  local steps, says = e:Peek("return #editor.history.undo, editor.history.bytes")
  print(string.format("rounds %d %d: the heap grew %.1f MB; %d steps, the history says %.1f MB", count, drags,
                      heap - loaded, steps, says / 2 ^ 20))
  local peakBefore = peak()
  e:SetTranscriptBound(0)
  local press = Large.PressFreshStart(e)
  local text = Gestures.ReadFile(e:GetTranscriptPath())
  print(string.format("rounds %d %d: the fresh start took %.2f s; a transcript of %.1f MiB; the heap %.1f -> %.1f MB; " ..
                      "peak resident %.0f -> %.0f MB", count, drags, press, #text / 2 ^ 20, heap, Large.EditorHeapMB(e),
                      peakBefore, peak()))
  local saved = e:Save()
  e:Close()
  local path = os.tmpname()
  Gestures.WriteFile(path, text)
  text = nil
  local fresh = NewNativeEditor(nil, true)
  local seconds, ok, why = Large.Seconds(function() return fresh:PlayTranscript(path) end)
  os.remove(path)
  local same = ok and fresh:Save() == saved
  fresh:Close()
  print(string.format("rounds %d %d: the transcript %s (%.1f s)", count, drags,
                      same and "replays to the live document" or ok and "replays to another document" or
                      "does not replay: " .. tostring(why), seconds))
  return
end

local e = Large.DraggedEditor(count, drags)
local before = Gestures.ReadFile(e:GetTranscriptPath())
e:SetTranscriptBound(0)
local press = Large.PressFreshStart(e)
local after = Gestures.ReadFile(e:GetTranscriptPath())
e:Close()
if mode == "fresh" then
  print(string.format("fresh %d %d: %.3f s", count, drags, press))
elseif mode == "replay-drags" then
  print(string.format("replay-drags %d %d: %.2f s, started afresh %.2f s", count, drags, replay(before),
                      replay(after)))
end
