-- The editor scripts' own share of loading a large patch: a document of N
-- "Add" nodes on a grid, each cabled to the one before it, read back with
-- Format.Read; then, timed apart, Document.Apply of it onto a new document
-- whose audio nodes were made beforehand (the patch hands them out, so the
-- time is the scripts' records, cables and connections, not making the
-- nodes), the scene's first Sync of it (a view of size 0, as Editor.Load
-- makes it) and a second Sync with a 1280 x 800 view (what every edit
-- costs). Prints the three times, the collector running as in the editor;
-- with `heap` after the count, the Lua heap each of the first two makes
-- instead (the collector stopped). One measurement a process: to
-- compare two versions of the scripts, run it in turn on two resource
-- folders, for example
--
--   git archive OLD resources | tar -x -C /tmp/old
--   for i in 1 2 3 4 5 6 7; do
--     for r in /tmp/old/resources resources; do
--       taskset -c 6 bin/velbrin-lua --resources $r bench/apply-sync.lua
--     done
--   done
--
--   bin/velbrin-lua --resources resources bench/apply-sync.lua [nodes [heap]]   (default 100000)
require 'init'
local Format = require 'Format'
local Document = require 'Document'
local Scene = require 'Scene'

local count = tonumber(arg and arg[1]) or 100000
local heap = arg and arg[2] == "heap"

local doc = dofile(arg[0]:gsub("[^/]*$", "") .. "grid-patch.lua")(count)
local data = assert(Format.Read(Format.Write(doc)))
doc = nil

local live = Document.New()
local patch = live.patch
local made = {}
for i = 1, count do made[i] = patch:NewNode("Add") end
local handed = 0
live.patch = {NewNode = function()
  handed = handed + 1
  return made[handed]
end}

-- Seconds that f takes, or with `heap` the MiB of Lua heap it makes.
local function measure(f)
  collectgarbage()
  collectgarbage()
  if heap then collectgarbage("stop") end
  local before = collectgarbage("count")
  local t = Timer()
  f()
  local seconds = t:Elapsed()
  local mib = (collectgarbage("count") - before) / 1024
  collectgarbage("restart")
  if heap then return mib end
  return seconds
end

local apply = measure(function() Document.Apply(live, data) end)
live.patch, made = patch, nil
local scene = Scene.New("Midnight")
scene:SetView(0, 0, 1, Vec2(0, 0))
local first = measure(function() scene:Sync(live) end)
scene:SetView(1280, 800, 1, Vec2(0, 0))
local again = measure(function() scene:Sync(live) end)
local unit = heap and "MiB" or "s"
print(string.format("%d nodes: Document.Apply %.3f %s, first Sync %.3f %s, Sync with a view %.3f %s", count,
                    apply, unit, first, unit, again, unit))
