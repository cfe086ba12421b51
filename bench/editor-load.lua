-- Loading a saved patch against building it through the editor scripts'
-- surface: a document of 100 nodes and 150 cables, made either by
-- Editor.Load of its saved bytes or by AddNode and ConnectPorts (each an
-- undo step), in the same run; and loaded then shown in a 1280 x 800 view.
--
--   bin/velbrin-lua bench/editor-load.lua [repeats]     (default 20)
require 'init'
require 'Editor'

local repeats = tonumber(arg and arg[1]) or 20

-- A scene that draws nothing, to see the document's and undo's share.
local bare = {root = NewGroup()}
for _, m in ipairs({"Sync", "SetView", "Tick", "SetTheme", "Draw", "SetSelection"}) do bare[m] = function() end end
function bare:NodeBox() end
function bare:PortPosition() end
function bare:HitTest() return {} end

local function build(withoutScene)
  local e = Editor()
  if withoutScene then e.scene = bare end
  local ids = {}
  for i = 1, 100 do
    local kind = (i % 2 == 0) and "Mult" or "Add"
    ids[i] = assert(e:AddNode(kind, Vec2(40 * (i % 10), 60 * math.floor(i / 10))))
  end
  local cables = 0
  for i = 2, 100 do
    local out = (i - 1) % 2 == 0 and "product" or "sum"
    assert(e:ConnectPorts(ids[i - 1], out, ids[i], "a"))
    cables = cables + 1
    if i % 2 == 0 and cables < 150 then
      local j = math.max(1, i - 7)
      assert(e:ConnectPorts(ids[j], j % 2 == 0 and "product" or "sum", ids[i], "b"))
      cables = cables + 1
    end
  end
  for i = 3, 100, 2 do
    if cables >= 150 then break end
    assert(e:ConnectPorts(ids[i - 2], (i - 2) % 2 == 0 and "product" or "sum", ids[i], "b"))
    cables = cables + 1
  end
  assert(cables == 150, cables)
  return e
end

local bytes = build():Save()
local function time(f)
  collectgarbage()
  local best = math.huge
  for _ = 1, repeats do
    local t = Timer()
    f()
    best = math.min(best, t:Elapsed())
  end
  return best
end
local built = time(build)
local builtBare = time(function() build(true) end)
local loaded = time(function() assert(Editor.Load(bytes):Save() and true) end)
local loadOnly = time(function() Editor.Load(bytes) end)
-- The editor makes a node's drawables once its view shows it: loaded and
-- shown in a view that holds every node.
local loadShown = time(function() Editor.Load(bytes):Resize(1280, 800) end)
print(string.format("100 nodes, 150 cables (%d bytes), best of %d", #bytes, repeats))
print(string.format("AddNode/ConnectPorts: %.3f ms", built * 1e3))
print(string.format("  the same without a scene: %.3f ms", builtBare * 1e3))
print(string.format("Editor.Load:          %.3f ms", loadOnly * 1e3))
print(string.format("Editor.Load + Save:   %.3f ms", loaded * 1e3))
print(string.format("Editor.Load + a 1280 x 800 view: %.3f ms", loadShown * 1e3))
print(string.format("ratio Editor.Load / AddNode+ConnectPorts: %.3f (without a scene: %.3f)", loadOnly / built,
                    loadOnly / builtBare))
