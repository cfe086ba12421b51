-- Long strings a replayed transcript hands the editor: each call, with a
-- string of 256 KiB and of 1 MiB (of blanks and of digits), is refused or
-- done within a few times the processor time of the same replay without
-- the call (a fresh editor, the string built), timed beside it, and within
-- the replay's budget of five seconds (past it the replay fails). That
-- budget stops a transcript between calls only, so a call whose string
-- work grows faster than the string's length would hold the editor far
-- longer. The cap on typed text refuses those sizes at once: the typed
-- answers are also played with the longest text the cap lets through.
--
-- A transcript may not call string methods: it builds the string by
-- doubling concatenation.

local Format = require 'Format'

local kib = 1024
local sizes = {256 * kib, 1024 * kib}
local fills = {" ", "7"}

-- The lines that make the string `s`, `size` bytes of `fill`.
local function make(fill, size)
  return table.concat({
    "local function rep(c, n)",
    "  local out, piece = '', c",
    "  while n > 0 do",
    "    if n % 2 == 1 then out = out .. piece end",
    "    piece, n = piece .. piece, (n - n % 2) / 2",
    "  end",
    "  return out",
    "end",
    string.format("local s = rep(%q, %d)", fill, size),
  }, "\n") .. "\n"
end

-- A fresh editor with an expression (node 1) and an oscillator (node 2).
local start = [[
editor = editor:New()
editor:Resize(640, 400)
editor:AddNode("= a * b", Vec2(100, 300))
editor:AddNode("Osc", Vec2(300, 300))
]]

-- A press of the button at view point p, a double click with `double`.
local function press(button, p, double)
  return "event = Event()\nevent.type = Event.MouseDown\nevent.button = " .. button .. "\n" ..
         (double and "event.doubleClick = true\n" or "") .. "event.position = " .. p .. "\n" ..
         "editor:ProcessEvent(event)\n"
end

-- The text of a session (one node, in a document of 39 bytes) with one
-- line changed: `line` (a transcript expression) in place of the record
-- named `record`, or added at the end.
local function session(record, line)
  local lines = {"velbrin-session 2", "doc 1 0 39", "velbrin-patch 1", 'node 1 "Osc" 0 0 "Osc"', "nodes +1",
                 "subs", "cables", "state current 1", "path", "selection 1", "next 2"}
  local out, put = {}, false
  for i, l in ipairs(lines) do
    if i > 1 and l:match("^%S+") == record and not put then
      out[i] = "'\\n' .. " .. line
      put = true
    else
      out[i] = string.format("%q", (i > 1 and "\n" or "") .. l)
    end
  end
  if record and not put then out[#out + 1] = "'\\n' .. " .. line end
  return "editor = Editor.LoadSession(" .. table.concat(out, " .. ") .. " .. '\\n')\n"
end

-- Each call: its name, its transcript (after `start` and the string `s`),
-- what it says (a refusal it makes, or the start of the status line it
-- leaves) and, with `kept`, that the document is as `start` made it.
local kept = "return #editor:GetNodeIds() == 2 and editor:GetNodeInfo(1).title == '= a * b'"
local tooLong = "The text is too long"
local askValue = press("Event.LeftButton", "editor:GetValuePosition(2, 'amplitude')", true)
local askFormula = press("Event.LeftButton", "editor:GetTitlePosition(1)", true)
local askType = press("Event.RightButton", "Vec2(400, 100)")
local calls = {
  {"SetFormula", "editor:SetFormula(1, 'x' .. s .. 'y')"},
  {"SetFormula after =", "editor:SetFormula(1, '= x' .. s .. 'y')"},
  {"AddNode", "editor:AddNode('x' .. s .. 'y', Vec2(200, 100))"},
  {"AddNode =", "editor:AddNode('= x' .. s .. 'y', Vec2(200, 100))"},
  {"node type", askType .. "editor:EnterText('x' .. s .. 'y')", tooLong},
  {"value", askValue .. "editor:EnterText('1' .. s .. 'y')", tooLong},
  {"formula", askFormula .. "editor:EnterText('x' .. s .. 'y')", tooLong},
}
-- A session with a long word in each record, and a long line: refused,
-- saying where.
for _, c in ipairs({
  {"doc", "'doc 1 0 3' .. s .. '9'", "'doc'"},
  {"nodes", "'nodes 1' .. s .. 'x'", "'nodes'"},
  {"cables", "'cables +1' .. s .. 'x'", "'cables'"},
  {"subs", "'subs 1' .. s .. 'x'", "'subs'"},
  {"state", "'state current 1' .. s .. 'x'", "a state lacks its document"},
  {"path", "'path 1' .. s .. 'x'", "'path'"},
  {"selection", "'selection 1' .. s .. 'x'", "'selection'"},
  {"next", "'next 1' .. s .. 'x'", "'next'"},
  {"pointer", "'pointer 1' .. s .. 'x 2'", "'pointer'"},
  {"question", "'question value 1' .. s .. 'x \"amplitude\" - -'", "a bad 'question'"},
  {"name", "'name \"' .. s .. '\"'", "a bad 'name'"},
  {"name word", "'name x' .. s .. 'y'", "a bad 'name'"},
  {"mode", "'mode x' .. s .. 'y'", "no mode 'x"},
  {"line", "'x' .. s .. 'y'", "unknown record 'x"},
}) do
  calls[#calls + 1] = {"LoadSession " .. c[1], session(c[1], c[2]), {c[3]}}
end
-- The typed answers with the longest text that gets through the cap:
-- answered as typed (not kept: a formula of digits is a long name).
local typed = {
  {"node type", askType .. "editor:EnterText('x' .. s .. 'y')", 'No node type starts with "x'},
  {"value", askValue .. "editor:EnterText('1' .. s .. 'y')", "Not a number: 1"},
  {"formula", askFormula .. "editor:EnterText('x' .. s .. 'y')"},
}

local e = NewNativeEditor(nil, true)
e:SetReplayLimits({seconds = 5})
local path = "long-text.lua"   -- in the test's own temporary folder

-- Plays the call with `size` bytes of `fill`; the processor time it took.
local function play(c, fill, size, keeps)
  local name, text, says = c[1], c[2], c[3]
  local what = string.format("%s, %d bytes of %q", name, size, fill)
  local f = assert(io.open(path, "wb"))
  f:write(start, make(fill, size), text, "\n")
  f:close()
  local clock = os.clock()
  local ok, said = e:PlayTranscript(path)
  local spent = os.clock() - clock
  if not ok then error(what .. ": the replay failed: " .. tostring(said), 0) end
  if type(says) == "table" then
    local refusal = "the recorded LoadSession was refused: cannot load the session: "
    local at = said and said:find(refusal, 1, true)
    if not (at and said:find(says[1], at + #refusal, true)) then
      error(what .. ": no refusal naming " .. says[1] .. " but " .. tostring(said), 0)
    end
  elseif said then
    error(what .. ": refused " .. said, 0)
  elseif says then
    local status = e:Peek("return editor.statusText")
    if status:sub(1, #says) ~= says then error(what .. ": the status line says " .. status:sub(1, 80), 0) end
  end
  if keeps and not e:Peek(kept) then error(what .. ": the document changed", 0) end
  return spent
end

-- The session as it stands loads.
play({"LoadSession", session()}, " ", 1, false)
assert(e:Peek("return editor:GetNodeInfo(1).type") == "Osc")

-- The same replay without the call, for each fill and size: a call takes
-- two or three times as long; a call timed past kTimes that is held
-- against the replay without it timed again, should the machine have been
-- busier meanwhile.
local kTimes = 10
local without = {}
local function withoutTheCall(fill, size) return play({"the string alone", ""}, fill, size, true) end

local longest, which, count = 0, nil, 0
local function measure(c, fill, size, keeps)
  local key = fill .. size
  without[key] = without[key] or withoutTheCall(fill, size)
  local spent = play(c, fill, size, keeps)
  if spent >= kTimes * without[key] then without[key] = math.max(without[key], withoutTheCall(fill, size)) end
  if spent >= kTimes * without[key] then
    error(string.format("%s, %d bytes of %q: %.3f s, without the call %.3f s", c[1], size, fill, spent,
                        without[key]), 0)
  end
  count = count + 1
  if spent > longest then longest, which = spent, string.format("%s, %d bytes", c[1], size) end
end
for _, fill in ipairs(fills) do
  for _, size in ipairs(sizes) do
    for _, c in ipairs(calls) do measure(c, fill, size, true) end
  end
  for _, c in ipairs(typed) do measure(c, fill, Format.maxString - 2, false) end
end
os.remove(path)
e:Close()
print(string.format("EditorLongText.lua: %d replays, the longest %.3f s (%s)", count, longest, which))
