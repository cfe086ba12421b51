-- A selection drag in progress: a rubber band pressed on empty space and
-- held over two nodes.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
local s, ids, at = gallery.GestureSession()
s:Drag(at(40, 20), at(420, 150), 0, 8, true)
s:Ticks(4)
s.editor:Draw(globalRenderer)
