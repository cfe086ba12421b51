-- Where the editor self-check's second recording ends: a playable voice,
-- a sub-patch, a pasted filter, zoomed and panned, in the light theme.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")
gallery.Transcript("Transcript-Subtractive")
