-- A cable drag in progress, as the window shows it before the release: a
-- loose cable pulled from an oscillator's output into empty space.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
local s, ids, at = gallery.GestureSession()
s:Drag(s:PortPoint(ids.osc, "out"), at(250, 200), 0, 8, true)
s:Ticks(4)
s.editor:Draw(globalRenderer)
