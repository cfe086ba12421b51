-- Format.Read against the reader it replaced (support/FormatReadBefore.lua,
-- every line read field by field): on a table of tricky texts, each with
-- what the reader must say of it, and on randomly mutated saved patches,
-- the two must give the same document, or the same refusal with the same
-- line number. Caps are lowered for some texts so that every bound is met
-- by a small one.
--
--   velbrin-lua --temp-dir FormatRead.lua [mutants] [seed]
-- (ctest runs 3,000 mutants; a larger count is the long form.)

require 'init'
local Format = require 'Format'
local here = arg[0]:gsub("[^/]*$", "")
local readBefore = dofile(here .. "support/FormatReadBefore.lua")

local mutants = tonumber(arg and arg[1]) or 3000
local seed = tonumber(arg and arg[2]) or 1

-- The first difference between two results, or nil: numbers must be the
-- same double (0 and -0 differ), tables the same keys and values.
local function difference(a, b, path)
  if type(a) ~= type(b) then return path .. ": " .. type(a) .. " against " .. type(b) end
  if type(a) == "number" then
    if a ~= b or (a == 0 and 1 / a ~= 1 / b) then return path .. ": " .. a .. " against " .. b end
  elseif type(a) == "table" then
    for k, v in pairs(a) do
      local why = difference(v, b[k], path .. "." .. tostring(k))
      if why then return why end
    end
    for k in pairs(b) do
      if a[k] == nil then return path .. "." .. tostring(k) .. ": only in the second" end
    end
  elseif a ~= b then
    return path .. ": " .. string.format("%q against %q", tostring(a), tostring(b))
  end
end

local function withCaps(caps, f)
  local old = {}
  for k, v in pairs(caps or {}) do old[k], Format[k] = Format[k], v end
  local ok, err = pcall(f)
  for k, v in pairs(old) do Format[k] = v end
  if not ok then error(err, 0) end
end

-- Reads text with both readers (under caps) and fails on any difference;
-- gives the shipped reader's result.
local function readBoth(text, caps, label)
  local now, nowWhy, before, beforeWhy
  withCaps(caps, function()
    now, nowWhy = Format.Read(text)
    before, beforeWhy = readBefore(text)
  end)
  local why = difference({now, nowWhy}, {before, beforeWhy}, "result")
  if why then
    error(string.format("%s: the readers differ at %s\n%s", label, why,
                        type(text) == "string" and string.format("%q", text:sub(1, 600)) or tostring(text)), 0)
  end
  return now, nowWhy
end

-- ---------------------------------------------------------------------------
-- Tricky texts: each with "ok" or the start of the refusal it must get.

local function patch(...) return "velbrin-patch 1\n" .. table.concat({...}, "\n") .. "\n" end
local node = 'node 1 "Osc" 0 0 "a"'
local long = string.rep("x", Format.maxString)
local digits40 = "1" .. string.rep("0", 39)

local cases = {
  -- the first line and the whole text
  {5, "the patch is not text"},
  {"", "the patch is empty"},
  {"velbrin-patch 1", "not a Velbrin patch"},
  {"velbrin-patch 1\r\n", "ok"},
  {"velbrin-patch 2\n", "the patch is format version 2"},
  {"velbrin-patch 0\n", "not a Velbrin patch"},
  {"velbrin-patch 0000000001\n", "not a Velbrin patch"},
  {patch(node):sub(1, -2), "line 2: the last line has no line end"},
  {patch(node, "  "):sub(1, -2), "line 3: the last line has no line end"},
  {patch(node), "the patch is larger than 30 bytes", {maxBytes = 30}},
  -- line ends, indents and empty lines
  {patch(node, "", "   ", "  \r", "\r", 'value 1 "pitch" 2'), "ok"},
  {"velbrin-patch 1\r\n" .. node .. "\r\n" .. 'value 1 "pitch" 2\r\n', "ok"},
  {patch("    " .. node, "  channel 1 3"), "ok"},
  {patch(node .. "\r\r"), "line 2: no space between fields"},
  {patch(node, 'value 1 "pitch" 2\r\r'), "line 3: bad number"},
  {patch('node 1 "Osc" 0 0 "a\r"'), "ok"},
  {patch('node\t1 "Osc" 0 0 "a"'), "line 2: unknown record 'node\t1'"},
  {patch(' \tnode 1 "Osc" 0 0 "a"'), "line 2: unknown record '\tnode'"},
  -- fields
  {patch('node 1 "Osc" 0 0 "a'), "line 2: a string is not closed"},
  {patch('node 1 "Osc" 0 0 "a\\"'), "line 2: a string is not closed"},
  {patch('node 1 "Osc" 0 0 "a\\xg0"'), "line 2: bad \\x escape"},
  {patch('node 1 "Osc" 0 0 "a\\x4"'), "line 2: bad \\x escape"},
  {patch('node 1 "Osc" 0 0 "a\\q"'), "line 2: bad escape in a string"},
  {patch('node 1 "Osc" 0 0 "a\\'), "line 2: bad escape in a string"},
  {patch('node 1 "O\\"s\\\\c\\n\\r\\t\\x00\\xfF" 0 0 ""'), "ok"},
  {patch('node 1 "O\0s\1c\127" 0 0 "\255"'), "ok"},
  {patch('node 1 "Osc"  0 0 "a"'), "line 2: two spaces between fields"},
  {patch('node 1 "Osc"0 0 "a"'), "line 2: no space between fields"},
  {patch('node 1 "Osc" 0 0 "a"x'), "line 2: no space between fields"},
  {patch(node .. " "), "line 2: a space at the end of the line"},
  {patch('node 1 "Osc" 0 0 "' .. long .. '"'), "ok"},
  {patch('node 1 "Osc" 0 0 "' .. long .. 'x"'), "line 2: a string is longer than 65536 bytes"},
  {patch('node 1 "Osca" 0 0 "abcd"'), "ok", {maxString = 4}},
  {patch('node 1 "Osc" 0 0 "abcde"'), "line 2: a string is longer than 4 bytes", {maxString = 4}},
  {patch('node 1 "Osc" 0 0 "a\\x41\\n\\""'), "ok", {maxString = 4}},
  {patch('node 1 "Osc" 0 0 "a\\x41\\n\\"\\t"'), "line 2: a string is longer than 4 bytes", {maxString = 4}},
  -- long runs (a pattern that backtracks through them would take minutes)
  {patch('node 1 "Osc" ' .. string.rep("1", 2 ^ 20) .. 'x 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" ' .. string.rep("1.", 2 ^ 19) .. ' 0 "a"'), "line 2: bad number"},
  {patch("node " .. string.rep("1", 2 ^ 20) .. ' "Osc" 0 0 "a"'), "line 2: bad node id"},
  {patch('node 1 "' .. string.rep("O", 2 ^ 20)), "line 2: a string is not closed"},
  {patch(string.rep(" ", 2 ^ 20) .. node), "ok"},
  {patch(string.rep("n", 2 ^ 20)), "line 2: unknown record '" .. string.rep("n", 40) .. "'"},
  -- records and their fields
  {patch("frobnicate 1"), "line 2: unknown record 'frobnicate'"},
  {patch('"node" 1 "Osc" 0 0 "a"'), "line 2: unknown record 'node'"},
  {patch('nodes 1 "Osc" 0 0 "a"'), "line 2: unknown record 'nodes'"},
  {patch('channelx 1 1'), "line 2: unknown record 'channelx'"},
  {patch(string.rep("z", 100)), "line 2: unknown record '" .. string.rep("z", 40) .. "'"},
  {patch('node 1 "Osc" 0 0'), "line 2: 'node' takes 5 fields"},
  {patch(node .. ' "b"'), "line 2: 'node' takes 5 fields"},
  {patch("end 1"), "line 2: 'end' takes 0 fields"},
  {patch('node 1 Osc 0 0 "a"'), "line 2: field 2 of 'node' is not a string"},
  {patch('node "1" "Osc" 0 0 "a"'), "line 2: field 1 of 'node' is a string"},
  {patch('node 1 "Osc" "0" 0 "a"'), "line 2: field 3 of 'node' is a string"},
  -- ids and channels
  {patch('node 999999 "Osc" 0 0 "a"'), "ok"},
  {patch('node 007 "Osc" 0 0 "a"', 'value 7 "pitch" 1'), "ok"},
  {patch('node 000000001 "Osc" 0 0 "a"'), "ok"},
  {patch('node 0000000001 "Osc" 0 0 "a"'), "line 2: bad node id"},
  {patch('node 1000000 "Osc" 0 0 "a"'), "line 2: bad node id"},
  {patch('node 0 "Osc" 0 0 "a"'), "line 2: bad node id"},
  {patch('node -1 "Osc" 0 0 "a"'), "line 2: bad node id"},
  {patch('node 1.0 "Osc" 0 0 "a"'), "line 2: bad node id"},
  {patch('node 50 "Osc" 0 0 "a"'), "ok", {maxId = 50}},
  {patch('node 51 "Osc" 0 0 "a"'), "line 2: bad node id", {maxId = 50}},
  {patch(node, "channel 1 63"), "ok"},
  {patch(node, "channel 1 00"), "ok"},
  {patch(node, "channel 1 64"), "line 3: bad channel"},
  {patch(node, "channel 1 -1"), "line 3: bad channel"},
  {patch(node, "channel 1 0000000001"), "line 3: bad channel"},
  {patch(node, "channel 1 1.5"), "line 3: bad channel"},
  {patch(node, 'channel 1 "1"'), "line 3: field 2 of 'channel' is a string"},
  -- numbers
  {patch('node 1 "Osc" -0 0 "a"'), "ok"},
  {patch('node 1 "Osc" 1. -1.5 "a"'), "ok"},
  {patch('node 1 "Osc" 1e-05 -2.5e+30 "a"'), "ok"},
  {patch('node 1 "Osc" 1.' .. string.rep("0", 38) .. ' -1.' .. string.rep("0", 37) .. ' "a"'), "ok"},
  -- positions and the view within single precision
  {patch('node 1 "Osc" 3.4028234663852886e+38 -3.4028234663852886e+38 "a"'), "ok"},
  {patch('node 1 "Osc" 3.402823466385289e+38 0 "a"'), "line 2: a node's position is out of range"},
  {patch('node 1 "Osc" 0 -1e+39 "a"'), "line 2: a node's position is out of range"},
  {patch('node 1 "Osc" 1e+308 0 "a"'), "line 2: a node's position is out of range"},
  {patch('node 1 "Osc" ' .. digits40 .. ' 0 "a"'), "line 2: a node's position is out of range"},
  {patch("view 3.4028234663852886e+38 -3.4028234663852886e+38 3.4028234663852886e+38"), "ok"},
  {patch("view 1e+39 0 0"), "line 2: bad zoom"},
  {patch("view 1 -1e+39 0"), "line 2: the view's pan is out of range"},
  {patch("view 1 0 1e+300"), "line 2: the view's pan is out of range"},
  -- values within single precision, where the engine keeps them: every
  -- number that rounds to a finite float (the largest float as tools print
  -- it, and on to the double below the bound, halfway to 2^128, which rounds
  -- to an infinity); a position keeps its own bound. The line read field by
  -- field (an escape in the name) says the same
  {patch(node, 'value 1 "amplitude" 3.4028234663852886e+38', 'value 1 "pitch" -3.4028234663852886e+38'), "ok"},
  {patch(node, 'value 1 "amplitude" 3.4e+38'), "ok"},
  {patch(node, 'value 1 "amplitude" 3.4028235e+38', 'value 1 "pitch" -3.4028235e+38'), "ok"},
  {patch(node, 'value 1 "amplitude" 3.40282347e+38', 'value 1 "pitch" -3.40282347e+38'), "ok"},
  {patch(node, 'value 1 "amplitude" 3.402823466385289e+38'), "ok"},
  {patch(node, 'value 1 "amplitude" 3.4028235677973362e+38', 'value 1 "pitch" -3.4028235677973362e+38'), "ok"},
  {patch(node, 'value 1 "amplitude" 3.4028235677973366e+38'), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amplitude" -3.4028235677973366e+38'), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amplitude" 3.4028236e+38'), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amplitude" -3.4028236e+38'), "line 3: a value is out of range"},
  {patch('node 1 "Osc" 3.4028235e+38 0 "a"'), "line 2: a node's position is out of range"},
  {patch(node, 'value 1 "amplitude" 3.5e+38'), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amplitude" -1e+39'), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amplitude" 1e+308'), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amp\\x6c" ' .. digits40), "line 3: a value is out of range"},
  {patch(node, 'value 1 "amplitude" inf'), "line 3: bad number"},
  {patch(node, 'value 1 "amplitude" -nan'), "line 3: bad number"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", '  node 1 "Osc" 0 0 "o"', '  value 1 "amplitude" 1e+39', "end"),
   "line 5: a value is out of range"},
  {patch('node 1 "Osc" ' .. digits40 .. '0 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" 1e+309 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" .5 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" 1e5 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" 1E+5 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" 0x10 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" +1 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" 1.5.2 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" - 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" inf 0 "a"'), "line 2: bad number"},
  {patch('node 1 "Osc" nan 0 "a"'), "line 2: bad number"},
  -- base64: hosted units' state and samples
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" -'), "ok"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" QUJD'), "ok"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" QUI='), "ok"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" QQ=='), "ok"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" QUI'), "line 3: base64 length is not a multiple of 4"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" ab=c'), "line 3: bad base64 character"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" A==='), "line 3: bad base64 character"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" AB=='), "line 3: base64 padding bits are set"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "Maker: Unit" "-"'), "line 3: field 3 of 'unit' is a string"},
  {patch('node 1 "Plug-in" 0 0 "u"', 'unit 1 "A: B" -', 'unit 1 "A: B" -'), "line 4: 'unit' twice for node 1"},
  {patch('node 1 "Sample" 0 0 "s"', "sample 1 UklGRg=="), "ok"},
  {patch('node 1 "Sample" 0 0 "s"', "sample 1 -"), "line 3: an empty sample"},
  {patch('node 1 "Sample" 0 0 "s"', "sample 1 QQ==", "sample 1 QQ=="), "line 4: 'sample' twice for node 1"},
  -- the view
  {patch("view 1.5 -20 30.25", node), "ok"},
  {patch("view 0 0 0"), "line 2: bad zoom"},
  {patch("view -1 0 0"), "line 2: bad zoom"},
  {patch("view 1 0 0", "view 1 0 0"), "line 3: 'view' comes first, once"},
  {patch(node, "view 1 0 0"), "line 3: 'view' comes first, once"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", "view 1 0 0", "end"), "line 4: 'view' comes first, once"},
  -- nodes and their records
  {patch(node, node), "line 3: node 1 twice"},
  {patch(node, 'node 2 "Osc" 0 0 "b"', 'cable 1 "out" 2 "pitch"', 'node 3 "Osc" 0 0 "c"'),
   "line 5: nodes come before cables"},
  {patch(node, 'node 2 "Osc" 0 0 "b"'), "ok", {maxNodes = 2}},
  {patch(node, 'node 2 "Sub-patch" 0 0 "s"', "sub 2", '  node 3 "Osc" 0 0 "c"', "end"),
   "line 5: more than 2 nodes", {maxNodes = 2}},
  {patch('value 1 "pitch" 2'), "line 2: 'value' names no node 1 above it"},
  {patch(node, 'node 2 "Osc" 0 0 "b"', 'value 1 "pitch" 2'), "line 4: 'value' is not beside its node"},
  {patch(node, 'node 2 "Osc" 0 0 "b"', 'cable 1 "out" 2 "pitch"', 'value 2 "amplitude" 1'),
   "line 5: node records come before cables"},
  {patch(node, 'value 1 "pitch" 2', 'value 1 "amplitude" 2', 'value 1 "pitch" 3'), "line 5: a value set twice"},
  {patch(node, 'value 1 "" 2'), "ok"},
  {patch(node, "channel 1 1", "channel 1 2"), "line 4: 'channel' twice for node 1"},
  {patch('node 1 "Expr" 0 0 "e"', 'formula 1 "a * \\"b\\""', 'formula 1 ""'), "line 4: 'formula' twice for node 1"},
  -- notes
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 0.5 440 1", "note 1 0.25 10000000 100000 0"), "ok"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 -1 0 440 1"), "line 3: a note ends before it starts"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 2 1 440 1"), "line 3: a note ends before it starts"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 10000001 440 1"), "line 3: a note ends before it starts"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 1 0 1"), "line 3: a note's pitch is out of range"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 1 100001 1"), "line 3: a note's pitch is out of range"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 1 440 1.5"), "line 3: a note's velocity is out of range"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 1 440 -0.5"), "line 3: a note's velocity is out of range"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 1 440"), "line 3: 'note' takes 5 fields"},
  {patch('node 1 "Notes" 0 0 "n"', "note 1 0 1 440 1", "note 1 0 1 440 1", "note 1 0 1 440 1"),
   "line 5: more than 2 notes", {maxNotes = 2}},
  -- sub-patches
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", '  node 1 "Input" 0 0 "i"', "  channel 1 0",
         '  node 2 "Sub-patch" 0 0 "t"', "  sub 2", "  end", '  cable 1 "in" 2 "In 1"', "end",
         'node 2 "Output" 0 0 "o"', 'cable 1 "Out 1" 2 "out"'), "ok"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", '  node 1 "Osc" 0 0 "o"', '  cable 1 "out" 1 "pitch"', "end",
         'cable 1 "Out 1" 1 "pitch"'), "ok"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1"), "line 3: a sub-patch is not closed"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", "end", "sub 1", "end"), "line 5: 'sub' twice for node 1"},
  {patch("end"), "line 2: 'end' without 'sub'"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", 'node 2 "Sub-patch" 0 0 "t"', "sub 2", "end", "end"),
   "ok", {maxDepth = 2}},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", 'node 2 "Sub-patch" 0 0 "t"', "sub 2",
         'node 3 "Sub-patch" 0 0 "u"', "sub 3", "end", "end", "end"),
   "line 7: sub-patches nest deeper than 2", {maxDepth = 2}},
  {patch('node 1 "Sub-patch" 0 0 "s"', 'node 2 "Osc" 0 0 "o"', "sub 1", "end"),
   "line 4: 'sub' is not beside its node"},
  -- cables
  {patch(node, 'node 2 "Osc" 0 0 "b"', 'cable 1 "out" 2 "pitch"', 'cable 2 "out" 1 "pitch"'), "ok"},
  {patch(node, 'cable 1 "out" 3 "pitch"'), "line 3: a cable names no node 3"},
  {patch(node, 'cable 2 "out" 1 "pitch"', ""), "line 4: a cable names no node 2"},
  {patch('node 1 "Sub-patch" 0 0 "s"', "sub 1", 'node 2 "Osc" 0 0 "b"', 'cable 1 "out" 2 "pitch"', "end"),
   "line 6: a cable names no node 1"},
  {patch(node, 'cable 1 "out" 1 "pitch"', 'cable 1 "x" 1 "pitch"'), "line 4: two cables into one input"},
  {patch(node, 'cable 1 "out" 1 "a"', 'cable 1 "out" 1 "b"'), "ok", {maxCables = 2}},
  {patch(node, 'cable 1 "out" 1 "a"', 'cable 1 "out" 1 "b"', 'cable 1 "out" 1 "c"'),
   "line 5: more than 2 cables", {maxCables = 2}},
  {patch(node, 'cable 1 out 1 "a"'), "line 3: field 2 of 'cable' is not a string"},
}

for i, case in ipairs(cases) do
  local text, want, caps = case[1], case[2], case[3]
  local doc, why = readBoth(text, caps, "case " .. i)
  if want == "ok" then
    assert(doc, "case " .. i .. " is refused: " .. tostring(why))
  else
    assert(not doc and why:sub(1, #want) == want,
           "case " .. i .. ": wanted '" .. want .. "', got " .. tostring(why))
  end
end

-- What the accepted texts read as, where the plain and the field-by-field
-- ways of reading meet.
do
  local doc = readBoth(patch('node 7 "O\\"s\\\\c" -0 1. "\0\r"', 'value 7 "pitch" 1e-05'), nil, "fields")
  local r = doc.nodes[1]
  assert(r.id == 7 and r.type == 'O"s\\c' and 1 / r.x < 0 and r.y == 1 and r.title == "\0\r", "fields")
  assert(r.values.pitch == 1e-05, "fields")
end

-- ---------------------------------------------------------------------------
-- Mutated saved patches

-- The same mutants for a seed everywhere.
local random, pick = dofile(here .. "support/Random.lua")(seed)

-- A document with every record, sub-patches two deep, and odd strings and
-- numbers, as Write saves it.
local function everyRecord()
  local inner = {nodes = {{id = 1, type = "Input", x = 0, y = 0, title = "in", values = {}, channel = 0},
                          {id = 2, type = "Output", x = 100, y = -0.5, title = "out", values = {}, channel = 1}},
                 cables = {{from = 1, output = "in", to = 2, input = "out"}}}
  local sub = {nodes = {{id = 1, type = "Mult", x = 0, y = 0, title = "x", values = {b = 0.5}},
                        {id = 3, type = "Sub-patch", x = 10, y = 10, title = "deeper", values = {}, sub = inner}},
               cables = {{from = 1, output = "product", to = 3, input = "In 1"}}}
  local doc = {view = {zoom = 1.25, x = -300, y = 12.5}, cables = {}, nodes = {
    {id = 1, type = "Osc", x = 1e-05, y = -2.5e+30, title = 'tab\tquote"back\\slash\nnul\0', values =
      {pitch = 440, amplitude = 0.1, phase = -0, [""] = 1 / 3}},
    {id = 2, type = "= a * b", x = 400, y = 350, title = "= a * b", values = {}, formula = 'a * "b"'},
    {id = 3, type = "Plug-in", x = 0, y = 0, title = "u", values = {}, unit = {name = "Maker: Unit", state = "\0\1\2state"}},
    {id = 4, type = "Plug-in", x = 0, y = 0, title = "v", values = {}, unit = {name = "Maker: Other", state = ""}},
    {id = 5, type = "Sample", x = 0, y = 0, title = "s", values = {}, sample = "FORM\0\0\0\4AIFFxyz"},
    {id = 6, type = "Notes", x = 0, y = 0, title = "n", values = {},
     notes = {{0, 0.5, 440, 1}, {0.25, 1e-3, 261.6255653005986, 0.787401574803}}},
    {id = 7, type = "Sub-patch", x = 500, y = 350, title = "", values = {}, sub = sub},
    {id = 999999, type = "Output", x = 700, y = 350, title = "Out 1", values = {}, channel = 63},
  }}
  doc.nodes[6].notes[2][2] = 0.75
  doc.cables = {{from = 1, output = "out", to = 7, input = "In 1"}, {from = 7, output = "Out 1", to = 999999, input = "out"},
                {from = 2, output = "output", to = 3, input = ""}}
  return Format.Write(doc)
end

local function readFile(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

local seeds = {everyRecord()}
local resources = here .. "../../resources/"
for _, name in ipairs({"chord.velbrin", "echo.velbrin", "midi-synth.velbrin"}) do
  seeds[#seeds + 1] = readFile(resources .. name)
end
for _, name in ipairs({"voice", "effect", "deepest-empty-sub", "ids-past-the-last"}) do
  seeds[#seeds + 1] = readFile(here .. "../fuzz/corpus/patch-file/" .. name)
end
-- an indented one with Windows line ends
seeds[#seeds + 1] = seeds[1]:gsub("\n", "\r\n  "):sub(1, -3)
for i, text in ipairs(seeds) do assert(readBoth(text, nil, "seed " .. i), "seed " .. i .. " reads") end

-- Bytes and snippets that change which way a line is read or what it means.
local snippets = {" ", "  ", '"', "\\", "\\x4", "\\x41", '\\"', "\\n", "\r", "\n", "\r\n", "\0", "\t", "0", "9",
                  "-", ".", "e", "e+", "e-", "E", "x", "=", "999999", "1000000", "0000000000", "1e+309",
                  "end\n", "sub 1\n", "view 1 0 0\n", 'value 1 "pitch" 2\n', 'node 1 "Osc" 0 0 "a"\n',
                  'cable 1 "out" 2 "in"\n', "channel 1 0\n", "note 1 0 1 440 1\n", "sample 1 QQ==\n"}

-- The lines of a text, the last one being what follows the last line end.
local function lines(text)
  local list = {}
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do list[#list + 1] = line end
  return list
end

-- Changes one line of a text (not the first) with f.
local function changeLine(t, f)
  local l = lines(t)
  local last = l[#l] == "" and #l - 1 or #l
  if last < 2 then return t end
  local i = 1 + random(last - 1)
  l[i] = f(l[i], l)
  return table.concat(l, "\n")
end

-- Other spellings of the same whole number.
local spellings = {function(d) return d .. "." end, function(d) return d .. ".000" end,
                   function(d) return "00" .. d end, function(d) return d .. "e+0" end,
                   function(d) return "-" .. d end}

local mutations = {
  function(t) local i = random(#t) return t:sub(1, i - 1) .. pick(snippets) .. t:sub(i + 1) end,   -- replace a byte
  function(t) local i = random(#t + 1) return t:sub(1, i - 1) .. pick(snippets) .. t:sub(i) end,   -- insert
  function(t) local i = random(#t) return t:sub(1, i - 1) .. t:sub(i + random(8)) end,             -- delete bytes
  function(t) return t:sub(1, random(#t)) end,                                                      -- cut short
  function(t)                                                                                       -- a byte escaped
    local i = random(#t)
    return t:sub(1, i - 1) .. string.format("\\x%02x", t:byte(i)) .. t:sub(i + 1)
  end,
  function(t)                                                                                       -- a number respelled
    local k = random(select(2, t:gsub(" %d+[ \r\n]", "")) + 1)
    return (t:gsub(" (%d+)([ \r\n])", function(d, e)
      k = k - 1
      if k == 0 then return " " .. pick(spellings)(d) .. e end
    end))
  end,
  function(t) return changeLine(t, function(line) return string.rep(" ", random(3)) .. line end) end,
  function(t) return changeLine(t, function(line) return line .. pick({"\r", "\r\r", "\n", "\r\n", " "}) end) end,
  function(t) return changeLine(t, function(line, l) return line .. "\n" .. l[random(#l)] end) end,      -- a line twice
  function(t) return changeLine(t, function() return "" end) end,                                     -- a line less
  function(t)                                                                                       -- a line from another
    local other = lines(pick(seeds))
    return changeLine(t, function(line) return line .. "\n" .. other[random(#other)] end)
  end,
}

local smallCaps = {maxString = 16, maxNodes = 8, maxCables = 5, maxNotes = 1, maxDepth = 1, maxId = 40,
                   maxChannel = 3, maxBytes = 3000}
local accepted, refusals = 0, {}
for m = 1, mutants do
  local text = pick(seeds)
  for _ = 1, random(2) * random(2) do text = pick(mutations)(text) end
  local caps = random(4) == 1 and smallCaps or nil
  local doc, why = readBoth(text, caps, "mutant " .. m .. " (seed " .. seed .. ")")
  if doc then
    accepted = accepted + 1
  else
    local kind = why:gsub("^line %d+: ", ""):gsub("%d+", "N"):gsub("'.*'", "'...'")
    refusals[kind] = (refusals[kind] or 0) + 1
  end
end
local kinds = 0
for _ in pairs(refusals) do kinds = kinds + 1 end
print(string.format("%d mutants: %d read, %d refusals of %d kinds", mutants, accepted, mutants - accepted, kinds))
assert(accepted > mutants / 20 and kinds > 20, "the mutants should both read and be refused in many ways")
