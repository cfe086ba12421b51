-- The editor scripts drawing a patch in the light theme.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
gallery.EditorPatch("Daylight", gallery.Size())
