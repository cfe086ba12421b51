-- A selection in the light theme: the filter and the multiplier drawn
-- selected (outlined over a tinted body), and the cable between them in
-- the selection's colour.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
local e = gallery.EditorPatch("Daylight", gallery.Size())
e:SelectNodes({3, 5})
e:Timer()
e:Draw(globalRenderer)
