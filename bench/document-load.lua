-- Loading a large saved patch through the editor scripts as they ship: a
-- document of N "Add" nodes on a grid, each cabled to the one before it,
-- written with Format.Write; then Editor.Load of its bytes (the document,
-- its audio patch and its scene) against Format.Read of the same bytes
-- (the baseline: reading the text alone), in turn, R times each. Prints
-- each side's best and worst seconds and the ratio of the bests, and the
-- time the loaded editor then takes to show a 1280 x 800 view at the
-- saved zoom and pan (the scene makes the drawables of the nodes it shows
-- then), and each of ten pans of that view after it.
--
--   bin/velbrin-lua --resources resources bench/document-load.lua [nodes] [repeats]
--                                                        (default 100000 nodes, 3 repeats)
require 'init'
require 'Editor'
local Format = require 'Format'

local count = tonumber(arg and arg[1]) or 100000
local repeats = tonumber(arg and arg[2]) or 3

local doc = dofile(arg[0]:gsub("[^/]*$", "") .. "grid-patch.lua")(count)
local bytes = Format.Write(doc)
doc = nil

local function time(f)
  collectgarbage()
  collectgarbage()
  local t = Timer()
  f()
  return t:Elapsed()
end

local load, read, view, pan = {}, {}, {}, {}
for r = 1, repeats do
  read[r] = time(function() assert(Format.Read(bytes)) end)
  local e
  load[r] = time(function() e = Editor.Load(bytes) end)
  view[r] = time(function() e:Resize(1280, 800) end)
  pan[r] = time(function()
    for i = 1, 10 do e:SetPan(Vec2(-i * 40, -i * 25)) end
  end) / 10
  e:Close()
  e = nil
end
local function best(t) return math.min(unpack(t)) end
local function worst(t) return math.max(unpack(t)) end
print(string.format("%d nodes, %d cables (%d bytes), %d runs each, in turn", count, count - 1,
                    #bytes, repeats))
print(string.format("Editor.Load: best %.3f s, worst %.3f s", best(load), worst(load)))
print(string.format("Format.Read: best %.3f s, worst %.3f s", best(read), worst(read)))
print(string.format("ratio Editor.Load / Format.Read: %.2f", best(load) / best(read)))
print(string.format("then a 1280 x 800 view: best %.3f s, worst %.3f s", best(view), worst(view)))
print(string.format("then each of ten pans: best %.3f s, worst %.3f s", best(pan), worst(pan)))
