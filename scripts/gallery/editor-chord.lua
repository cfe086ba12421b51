-- The main job's patch (resources/chord.velbrin) as its picture shows it:
-- three oscillators mixed into a resonant filter, to both outputs, framed
-- by the patch's saved view (scripts/gallery.sh draws it at the main job's
-- 960 x 540).
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
require 'init'
require 'Editor'
local f = assert(io.open(resourcesDir .. "/chord.velbrin", "rb"))
local e = Editor.Load(f:read("*a"))
f:close()
e:Resize(gallery.Size())
e:Timer()
e:Draw(globalRenderer)
