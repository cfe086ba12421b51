-- The example patches shipped in the resources folder (every *.velbrin
-- there), as the product editor scripts lay them out: no node's body covers
-- another's, at the top level or inside a sub-patch, and the main job's
-- patch (chord.velbrin, drawn at 960 x 540) is framed by its saved view.

require 'init'
require 'Editor'

local names = {}
local list = assert(io.popen('ls "' .. resourcesDir .. '"'))
for name in list:lines() do
  if name:match("%.velbrin$") then names[#names + 1] = name end
end
list:close()
assert(#names >= 3, "the examples are in the resources folder")

local function read(name)
  local f = assert(io.open(resourcesDir .. "/" .. name, "rb"))
  local bytes = f:read("*a")
  f:close()
  return bytes
end

-- Each node's body box (view points) at the level shown.
local function boxes(e)
  local out = {}
  for _, id in ipairs(e:GetNodeIds()) do
    local info = e:GetNodeInfo(id)
    out[#out + 1] = {id = id, title = info.title, min = info.min, max = info.max}
  end
  return out
end

local gap = 6   -- points kept clear between bodies
local function checkLevel(e, where)
  local b = boxes(e)
  for i = 1, #b do
    for j = i + 1, #b do
      local p, q = b[i], b[j]
      local apart = p.max.x + gap <= q.min.x or q.max.x + gap <= p.min.x or
                    p.max.y + gap <= q.min.y or q.max.y + gap <= p.min.y
      assert(apart, string.format("%s: %s (node %d) and %s (node %d) overlap", where, p.title, p.id, q.title, q.id))
    end
  end
  for _, id in ipairs(e:GetNodeIds()) do
    if e:GetNodeInfo(id).type == "Sub-patch" then
      assert(e:EnterPatch(id))
      checkLevel(e, where .. " > node " .. id)
      e:ExitPatch()
    end
  end
end

for _, name in ipairs(names) do
  local e = Editor.Load(read(name))
  e:Resize(960, 540)
  checkLevel(e, name)
end

-- The main job's picture: the whole patch inside it, centred, filling most
-- of it.
local e = Editor.Load(read("chord.velbrin"))
local width, height = 960, 540
e:Resize(width, height)
local x0, y0, x1, y1 = math.huge, math.huge, -math.huge, -math.huge
for _, b in ipairs(boxes(e)) do
  x0, y0 = math.min(x0, b.min.x), math.min(y0, b.min.y)
  x1, y1 = math.max(x1, b.max.x), math.max(y1, b.max.y)
end
assert(x0 >= 10 and y0 >= 10 and x1 <= width - 10 and y1 <= height - 10, "the patch is inside the picture")
assert(math.abs(x0 - (width - x1)) < 0.1 * width and math.abs(y0 - (height - y1)) < 0.1 * height,
       string.format("centred: %g %g %g %g", x0, y0, x1, y1))
assert(x1 - x0 > 0.7 * width or y1 - y0 > 0.7 * height, "the patch fills the picture")
