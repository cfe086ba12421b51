-- Large patches for the tests of the editor's bounds: a document of `count`
-- "Add" nodes on a grid of 300 columns, each cabled to the one before it,
-- as saved text; and the window's gesture that drags the whole selection by
-- a node's title.
--
--   local Large = dofile(arg[0]:gsub("[^/]*$", "") .. "support/LargePatch.lua")

local Format = require 'Format'

local Large = {}

function Large.Grid(count)
  local doc = {nodes = {}, cables = {}}
  for i = 1, count do
    doc.nodes[i] = {id = i, type = "Add", x = 60 * (i % 300), y = 80 * math.floor(i / 300),
                    title = "Add", values = {}}
    if i > 1 then doc.cables[#doc.cables + 1] = {from = i - 1, output = "sum", to = i, input = "a"} end
  end
  return Format.Write(doc)
end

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

return Large
