-- Live scopes: a slow sine and a tone swept in loudness by it, each into a
-- "Waveform" node, after four seconds of the engine running; each node
-- draws the last five seconds of its input.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
local width, height = gallery.Size()
local e = NewNativeEditor(nil, true)
e:Resize(width, height)
e:AttachTestEngine()
e:EvalLua([[
  local function add(text, x, y) return assert(editor:AddNode(text, Vec2(x, y))) end
  local lfo = add("Osc", 100, 330)
  assert(editor:SetInputValue(lfo, "pitch", 0.6))
  assert(editor:SetInputValue(lfo, "amplitude", 0.9))
  local tone = add("Osc", 100, 150)
  assert(editor:SetInputValue(tone, "pitch", 180))
  assert(editor:SetInputValue(tone, "amplitude", 0.8))
  local mult = add("Mult", 280, 220)
  local slow = add("Waveform", 480, 330)
  local swept = add("Waveform", 480, 150)
  assert(editor:ConnectPorts(lfo, "out", slow, "in"))
  assert(editor:ConnectPorts(lfo, "out", mult, "a"))
  assert(editor:ConnectPorts(tone, "out", mult, "b"))
  assert(editor:ConnectPorts(mult, "product", swept, "in"))
  editor:SelectNodes({})
  editor:ZoomToFitPatch()
]])
for _ = 1, 240 do
  e:RenderTestEngine(735, true)
  e:Tick(1)
end
e:Draw(globalRenderer)
