-- The editor scripts drawing a patch in the dark theme.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
gallery.EditorPatch("Midnight", gallery.Size())
