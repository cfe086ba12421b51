-- An editor-like patch: node groups with bodies, titles and ports, cables
-- between them over a hairline grid, and a half-transparent node.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")

local root = NewGroup()
root:Insert(gallery.Grid(640, 400, 40))

local osc, _, oscOut = gallery.Node("Oscillator", -290, 60, 2, 1)
local lfo, _, lfoOut = gallery.Node("LFO", -290, -110, 1, 1)
local filter, filterIn, filterOut = gallery.Node("Filter", -60, -20, 3, 1)
local env, envIn, envOut = gallery.Node("Envelope", -60, 110, 1, 2)
local out, outIn = gallery.Node("Output", 170, 20, 2, 0)
for _, node in ipairs({osc, lfo, filter, env, out}) do root:Insert(node) end

local ghost = gallery.Node("Muted", 170, -150, 1, 1)
ghost:SetOpacity(0.4)
root:Insert(ghost)

local cables = NewGroup()
cables:Insert(gallery.Cable(oscOut[1], filterIn[1]))
cables:Insert(gallery.Cable(lfoOut[1], filterIn[2]))
cables:Insert(gallery.Cable(filterOut[1], outIn[1]))
cables:Insert(gallery.Cable(envOut[1], outIn[2]))
cables:Insert(gallery.Cable(envOut[2], filterIn[3], 1.5))
root:Insert(cables)

gallery.Show(root)
