-- What one edit costs on a large patch: loads the grid patch of N cabled
-- "Add" nodes (bench/grid-patch.lua) into an editor shown at 1280 x 800,
-- then times, once each and in this order, a node moved, an input's value
-- set, a node added, a cable made, an undo and a save; prints each and
-- their sum. One measurement a process: to compare two builds, run it with
-- each in turn, e.g.
--
--   for r in 1 2 3 4 5; do
--     for b in old new; do taskset -c 3 $b/bin/velbrin-lua --resources $b-resources \
--       bench/document-edit.lua | tail -1; done; done
--
--   bin/velbrin-lua --resources resources bench/document-edit.lua [nodes]
-- (default 99,000: a patch at the cap of 100,000 nodes refuses the node added)
require 'init'
require 'Editor'
local Format = require 'Format'

local count = tonumber(arg and arg[1]) or 99000
local e = Editor.Load(Format.Write(dofile(arg[0]:gsub("[^/]*$", "") .. "grid-patch.lua")(count)))
e:Resize(1280, 800)

local total = 0
local function time(name, f)
  collectgarbage()
  local t = Timer()
  f()
  local s = t:Elapsed()
  total = total + s
  print(string.format("%-16s %.3f s", name, s))
end
time("move a node", function() e:MoveNode(5, Vec2(100, 100)) end)
time("set a value", function() e:SetInputValue(7, "b", 0.5) end)
time("add a node", function() assert(e:AddNode("Add", Vec2(300, 300))) end)
time("make a cable", function() e:ConnectPorts(1, "sum", 3, "b") end)
time("undo", function() e:Undo() end)
time("save", function() assert(e:Save()) end)
print(string.format("%d nodes: six edits %.3f s", count, total))
