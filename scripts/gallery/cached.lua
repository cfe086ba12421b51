-- Cached node groups: every node asks to be drawn from a texture, one node
-- is half transparent, and a panel holds a nested cached group. The scene
-- is drawn for eight frames, so the picture comes from the textures (a
-- group is cached from its seventh still frame).
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")

local root = NewGroup()
root:Insert(gallery.Grid(640, 400, 40))

local osc, _, oscOut = gallery.Node("Oscillator", -290, 60, 2, 1)
local filter, filterIn, filterOut = gallery.Node("Filter", -60, -20, 3, 1)
local out, outIn = gallery.Node("Output", 170, 20, 2, 0)
local ghost = gallery.Node("Muted", -290, -150, 1, 1)
ghost:SetOpacity(0.5)
for _, node in ipairs({osc, filter, out, ghost}) do
  node:SetTextureCacheHint(true)
  root:Insert(node)
end

-- A translucent panel, cached, holding a cached node of its own.
local panel = NewGroup()
panel:SetTranslate2(Vec2(100, -170))
panel:SetOpacity(0.8)
panel:SetTextureCacheHint(true)
local frame = gallery.Body(200, 120, 12, Color(0.2, 0.32, 0.3), gallery.colors.edge)
panel:Insert(frame)
local inner = gallery.Node("Inner", 40, 30, 1, 1)
inner:SetTextureCacheHint(true)
panel:Insert(inner)
root:Insert(panel)

local cables = NewGroup()
cables:Insert(gallery.Cable(oscOut[1], filterIn[1]))
cables:Insert(gallery.Cable(filterOut[1], outIn[1]))
root:Insert(cables)

for _ = 1, 8 do gallery.Show(root) end
