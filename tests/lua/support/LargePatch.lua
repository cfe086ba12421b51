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

-- The benchmarks' grid patch (bench/grid-patch.lua), as saved text.
function Large.Grid(count) return Format.Write(grid(count)) end

-- The processor time f takes, in seconds (the process's: a test's editor
-- holds its ticks), and f's results.
function Large.Seconds(f)
  local start = os.clock()
  local results = {f()}
  return os.clock() - start, unpack(results)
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

-- An Editor (NativeEditor) on the grid of `count` nodes, all selected,
-- each of `drags` drags of the selection recorded as the window sends its
-- events (press, drag, release, a tick between them).
function Large.DraggedEditor(count, drags)
  local e = NewNativeEditor(Large.Grid(count), true)
  e:SetListener({})
  e:Resize(1280, 800)
  e:SelectAll()
  for _ = 1, drags do
    local at = e:Peek("return editor:GetTitlePosition(1)")
    e:ProcessEvent{type = "Event.MouseDown", button = 1, position = at}
    e:ProcessEvent{type = "Event.MouseDrag", button = 1, position = at + Vec2(4, 2)}
    e:ProcessEvent{type = "Event.MouseUp", button = 1, position = at + Vec2(4, 2)}
    e:Tick(1)
  end
  return e
end

-- Replays a transcript's text into a new Editor with the default bounds;
-- it must end on the document the session saved.
function Large.Replays(transcript, saved, what)
  local path = os.tmpname()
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
