-- A transcript's fresh start on a large patch with a full undo history: a
-- document of N "Add" nodes on a grid (see grid-patch.lua), then S edits
-- (of every ten, seven move a node, one takes a cable out, one a node with
-- its cables, one adds a node), then SaveSession as the live editor makes
-- it at a checkpoint, and LoadSession of its text with the compiler off, as
-- a replay reads it. Beside them, as the baseline, a plain Save of the same
-- editor and a plain Load of its bytes with the compiler off. R runs of
-- each, in turn (the saves, then the loads); prints each one's best and
-- worst seconds, the session's size, and the ratios of the bests.
--
--   build/bin/velbrin-lua --resources resources bench/session.lua [nodes] [steps] [repeats]
--                                               (default 10000 nodes, 200 steps, 3 repeats)
require 'init'
require 'Editor'
local Format = require 'Format'

local count = tonumber(arg and arg[1]) or 10000
local steps = tonumber(arg and arg[2]) or 200
local repeats = tonumber(arg and arg[3]) or 3

local e = Editor.Load(Format.Write(dofile(arg[0]:gsub("[^/]*$", "") .. "grid-patch.lua")(count)))
for i = 1, steps do
  local id = 2 + (i * 7919) % (count - 1)
  if i % 10 == 0 then
    e:DisconnectPort(id, "a")
  elseif i % 10 == 3 then
    e:RemoveNode(id)
  elseif i % 10 == 5 then
    assert(e:AddNode("Add", Vec2(5 * i, -90)))
  else
    e:MoveNode(id, Vec2(5 * i, 7))
  end
end

local function time(f)
  collectgarbage()
  collectgarbage()
  local t = Timer()
  f()
  return t:Elapsed()
end

local save, load, plainSave, plainLoad = {}, {}, {}, {}
local session, bytes
for r = 1, repeats do
  plainSave[r] = time(function() bytes = e:Save() end)
  save[r] = time(function() session = assert(e:SaveSession()) end)
end
jit.off()
jit.flush()
for r = 1, repeats do
  plainLoad[r] = time(function() Editor.Load(bytes):Close() end)
  load[r] = time(function() Editor.LoadSession(session):Close() end)
end
local function best(t) return math.min(unpack(t)) end
local function worst(t) return math.max(unpack(t)) end
print(string.format("%d nodes, %d steps (%d undo steps kept); session %d bytes, document %d bytes; %d runs each, in turn",
                    count, steps, (e.history:Counts()), #session, #bytes, repeats))
print(string.format("SaveSession: best %.3f s, worst %.3f s", best(save), worst(save)))
print(string.format("Save: best %.3f s, worst %.3f s", best(plainSave), worst(plainSave)))
print(string.format("LoadSession (compiler off): best %.3f s, worst %.3f s", best(load), worst(load)))
print(string.format("Load (compiler off): best %.3f s, worst %.3f s", best(plainLoad), worst(plainLoad)))
print(string.format("ratios SaveSession / Save: %.2f, LoadSession / Load: %.2f",
                    best(save) / best(plainSave), best(load) / best(plainLoad)))
