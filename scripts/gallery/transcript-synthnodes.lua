-- Where the editor self-check's first recording ends: a node of every kind,
-- moved, valued and wired.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
gallery.Transcript("Transcript-SynthNodes")
