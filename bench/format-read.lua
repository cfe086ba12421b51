-- Format.Read against the reader it replaced (tests/lua/support/
-- FormatReadBefore.lua, the same rules read field by field), on the
-- document of bench/document-load.lua: N "Add" nodes on a grid, each
-- cabled to the one before it. The two read the same bytes in turn, the
-- order swapped each pair; prints each pair's seconds and ratio
-- (before / now), then the median ratio and the range.
--
--   bin/velbrin-lua --resources resources bench/format-read.lua [nodes] [pairs] [side]
--                                           (default 100000 nodes, 7 pairs)
-- With side "now" or "before" it reads once with that reader alone and
-- prints the seconds, for pairs of fresh processes (the first read in a
-- process is the one a user waits for), interleaved by a shell loop:
--
--   for p in 1 2 3 4 5 6 7; do for side in now before; do
--     taskset -c 7 bin/velbrin-lua --resources resources bench/format-read.lua 100000 1 $side
--   done; done
require 'init'
local Format = require 'Format'
local readBefore = dofile(arg[0]:gsub("[^/]*$", "") .. "../tests/lua/support/FormatReadBefore.lua")

local count = tonumber(arg and arg[1]) or 100000
local pairCount = tonumber(arg and arg[2]) or 7
local side = arg and arg[3]

local doc = dofile(arg[0]:gsub("[^/]*$", "") .. "grid-patch.lua")(count)
local bytes = Format.Write(doc)
doc = nil

local function time(read)
  collectgarbage()
  collectgarbage()
  local t = Timer()
  assert(read(bytes))
  return t:Elapsed()
end

if side then
  print(string.format("%s %.4f", side, time(side == "before" and readBefore or Format.Read)))
  return
end

local ratios = {}
print(string.format("%d nodes, %d cables (%d bytes), %d pairs", count, count - 1, #bytes, pairCount))
for p = 1, pairCount do
  local now, before
  if p % 2 == 1 then
    now, before = time(Format.Read), time(readBefore)
  else
    before, now = time(readBefore), time(Format.Read)
  end
  ratios[p] = before / now
  print(string.format("pair %d: before %.3f s, now %.3f s, ratio %.2f", p, before, now, ratios[p]))
end
table.sort(ratios)
local mid = #ratios % 2 == 1 and ratios[(#ratios + 1) / 2] or (ratios[#ratios / 2] + ratios[#ratios / 2 + 1]) / 2
print(string.format("ratio before / now: median %.2f, range %.2f to %.2f", mid, ratios[1], ratios[#ratios]))
