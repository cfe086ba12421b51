-- Large patches for the tests of the editor's bounds and for
-- bench/large-sessions.lua: a document of `count` "Add" nodes on a grid of
-- 300 columns, each cabled to the one before it, as saved text; and the
-- window's gesture that drags the whole selection by a node's title, to an
-- editor object or through an Editor.
--
--   local Large = dofile(arg[0]:gsub("[^/]*$", "") .. "support/LargePatch.lua")

local Format = require 'Format'
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local grid = dofile(here .. "../../../bench/grid-patch.lua")

local Large = {}

-- The benchmarks' grid patch (bench/grid-patch.lua), as saved text; with
-- `title`, every node titled so.
function Large.Grid(count, title)
  local data = grid(count)
  for _, r in ipairs(title and data.nodes or {}) do r.title = title end
  return Format.Write(data)
end

-- The processor time f takes, in seconds (the process's: a test's editor
-- holds its ticks), and f's results.
function Large.Seconds(f)
  local start = os.clock()
  local results = {f()}
  return os.clock() - start, unpack(results)
end

-- A press and release on the canvas's empty corner, the transcript's bound
-- being past: the processor time of the press, at which the transcript
-- starts afresh.
function Large.PressFreshStart(e)
  local seconds = Large.Seconds(function()
    e:ProcessEvent{type = "Event.MouseDown", button = 1, position = Vec2(2, 790)}
  end)
  e:ProcessEvent{type = "Event.MouseUp", button = 1, position = Vec2(2, 790)}
  return seconds
end

-- The heap of a state after a full collection, in MB.
function Large.HeapMB()
  collectgarbage()
  collectgarbage()
  return collectgarbage("count") / 1024
end

-- Drags the editor's selection by node 1's title, `times` times, by
-- (4, 2) view points each: press, a drag, release, as the window sends
-- them to an editor object of this state.
function Large.DragSelection(e, times)
  local function send(type, at)
    e:ProcessEvent({type = type, button = Event.LeftButton, position = at, modifiers = {}})
  end
  for _ = 1, times do
    local at = e:GetTitlePosition(1)
    send(Event.MouseDown, at)
    send(Event.MouseDrag, at + Vec2(4, 2))
    send(Event.MouseUp, at + Vec2(4, 2))
  end
end

-- The trial of a user comparing two arrangements: cycles of 8 drags of the
-- whole selection, 5 Undo, 3 Redo, 1 Undo and 2 drags.
Large.trial = {"drag", "drag", "drag", "drag", "drag", "drag", "drag", "drag", "undo", "undo", "undo",
               "undo", "undo", "redo", "redo", "redo", "undo", "drag", "drag"}

-- Where node 1 of an editor object of this state stands (the whole
-- selection moves as one, so node 1 tells where each step left them all).
function Large.Where(e)
  local r = e.top.byId[1]
  return r.x .. " " .. r.y
end

-- A runner of operations ("drag" of the selection, "undo", "redo") on an
-- editor object of this state that checks after each that the steps are
-- where they should be: a model of the history, the places node 1 stood
-- at, kept as long as the editor keeps the steps (the oldest may go past
-- the history's bound, never the last undo step). Undo and Redo must take
-- the editor back and forth to the places the model says.
function Large.Checked(e)
  local undo, redo, now = {}, {}, Large.Where(e)
  return function(op)
    if op == "drag" then
      undo[#undo + 1], redo = now, {}
      Large.DragSelection(e, 1)
      assert(Large.Where(e) ~= now, "the drag moved the selection")
      now = Large.Where(e)
    elseif op == "undo" then
      e:Undo()
      if #undo > 0 then redo[#redo + 1], now = now, table.remove(undo) end
    else
      e:Redo()
      if #redo > 0 then undo[#undo + 1], now = now, table.remove(redo) end
    end
    local u, r = e.history:Counts()
    while #undo > u do table.remove(undo, 1) end
    while #redo > r do table.remove(redo, 1) end
    assert(u == #undo and r == #redo, string.format("%s: %d undo and %d redo steps kept", op, u, r))
    assert(Large.Where(e) == now, op .. " took the editor to " .. Large.Where(e) .. ", not " .. now)
  end
end

-- One drag of an Editor's (NativeEditor's) selection by node 1's title,
-- as the window sends its events (press, drag, release, a tick after).
function Large.DragThrough(e)
  local at = e:Peek("return editor:GetTitlePosition(1)")
  e:ProcessEvent{type = "Event.MouseDown", button = 1, position = at}
  e:ProcessEvent{type = "Event.MouseDrag", button = 1, position = at + Vec2(4, 2)}
  e:ProcessEvent{type = "Event.MouseUp", button = 1, position = at + Vec2(4, 2)}
  e:Tick(1)
end

-- An Editor (NativeEditor) on the grid of `count` nodes, all selected,
-- each of `drags` drags of the selection recorded as the window sends its
-- events.
function Large.DraggedEditor(count, drags)
  local e = NewNativeEditor(Large.Grid(count), true)
  e:SetListener({})
  e:Resize(1280, 800)
  e:SelectAll()
  for _ = 1, drags do Large.DragThrough(e) end
  return e
end

-- The heap of an Editor's scripts after a full collection, in MB.
function Large.EditorHeapMB(e)
  return e:Peek("collectgarbage() collectgarbage() return collectgarbage('count') / 1024")
end

-- Replays a transcript's text into a new Editor with the default bounds;
-- it must end on the document the session saved.
function Large.Replays(transcript, saved, what)
  local path = "replayed-transcript.txt"  -- in the current folder, removed once played
  local f = assert(io.open(path, "wb"))
  assert(f:write(transcript))
  assert(f:close())
  local fresh = NewNativeEditor(nil, true)
  local seconds, ok, why = Large.Seconds(function() return fresh:PlayTranscript(path) end)
  os.remove(path)
  print(string.format("%s: replayed in %.1f s of processor time", what, seconds))
  assert(ok, what .. ": " .. tostring(why))
  assert(fresh:Save() == saved, what .. ": the replay ends on the live document")
  fresh:Close()
end

return Large
