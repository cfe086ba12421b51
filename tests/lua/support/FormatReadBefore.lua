-- The patch reader as it was before its fast path: Format.Read's
-- text-to-document rules written out plainly, line by line and field by
-- field. Tests compare the shipped reader with it on tricky and mutated
-- texts, and bench/format-read.lua times the two side by side.
--
--   local readBefore = dofile(".../support/FormatReadBefore.lua")
--   readBefore(bytes) --> the parsed document, or nil and a reason
--
-- It reads Format's caps when it runs, so a test that lowers a cap lowers
-- it for both readers.
local Format = require 'Format'
local number, finite = Format.Number, Format.IsFinite


local escapes = {n = "\n", r = "\r", t = "\t", ['"'] = '"', ["\\"] = "\\"}

-- The fields of one line: a list of values and a parallel list of kinds
-- ("s" quoted string, "w" bare word); nil and a reason when malformed.
local function fields(line)
  local values, kinds = {}, {}
  local pos, n = 1, #line
  while pos <= n do
    if line:byte(pos) == 34 then
      local parts, i = {}, pos + 1
      while true do
        local s = line:find('[\\"]', i)
        if not s then return nil, "a string is not closed" end
        parts[#parts + 1] = line:sub(i, s - 1)
        if line:byte(s) == 34 then
          i = s + 1
          break
        end
        local e = line:sub(s + 1, s + 1)
        if e == "x" then
          local hex = line:sub(s + 2, s + 3)
          if not hex:find("^%x%x$") then return nil, "bad \\x escape" end
          parts[#parts + 1] = string.char(tonumber(hex, 16))
          i = s + 4
        elseif escapes[e] then
          parts[#parts + 1] = escapes[e]
          i = s + 2
        else
          return nil, "bad escape in a string"
        end
      end
      local text = table.concat(parts)
      if #text > Format.maxString then return nil, "a string is longer than " .. Format.maxString .. " bytes" end
      values[#values + 1], kinds[#kinds + 1] = text, "s"
      pos = i
    else
      local s, e = line:find('^[^ "]+', pos)
      if not s then return nil, "two spaces between fields" end
      values[#values + 1], kinds[#kinds + 1] = line:sub(s, e), "w"
      pos = e + 1
    end
    if pos <= n then
      if line:byte(pos) ~= 32 then return nil, "no space between fields" end
      pos = pos + 1
      if pos > n then return nil, "a space at the end of the line" end
    end
  end
  return values, kinds
end

local function readNumber(word)
  if #word > 40 then return nil end
  if not (word:find("^%-?%d+%.?%d*$") or word:find("^%-?%d+%.?%d*e[-+]%d+$")) then return nil end
  local v = tonumber(word)
  if not finite(v) then return nil end
  return v
end

local function readInteger(word, max)
  if #word > 9 or not word:find("^%d+$") then return nil end
  local v = tonumber(word)
  if v > max then return nil end
  return v
end

-- What each record holds after its name: "i" an id, "n" a number, "c" a
-- channel, "s" a string, "b" base64 or "-".
local layouts = {
  view = "nnn", node = "isnns", channel = "ic", formula = "is", unit = "isb", value = "isn",
  sample = "ib", note = "innnn", sub = "i", ["end"] = "", cable = "isis",
}

-- Reads saved bytes into a parsed document; nil and a reason when they are
-- not a patch this version can read.
local function read(bytes)
  if type(bytes) ~= "string" then return nil, "the patch is not text" end
  if #bytes > Format.maxBytes then return nil, "the patch is larger than " .. Format.maxBytes .. " bytes" end
  if bytes == "" then return nil, "the patch is empty" end
  local first = bytes:match("^([^\n]*)\n")
  if not first then return nil, "not a Velbrin patch" end
  local name, version = first:match("^(%S+) (%d+)\r?$")
  if name ~= Format.header or not version then return nil, "not a Velbrin patch" end
  if #version > 9 then return nil, "not a Velbrin patch" end
  version = tonumber(version)
  if version > Format.version then
    return nil, string.format("the patch is format version %d; this Velbrin reads version %d and older",
                              version, Format.version)
  end
  if version < 1 then return nil, "not a Velbrin patch" end

  local top = {nodes = {}, cables = {}}
  local stack = {}            -- enclosing documents while inside "sub"
  local doc, byId, inputs = top, {}, {}
  local nodeCount, cableCount, noteCount, lineNo = 0, 0, 0, 1
  local function fail(message) return nil, string.format("line %d: %s", lineNo, message) end

  local function closeDocument()
    for _, c in ipairs(doc.cables) do
      if not byId[c.from] then return "a cable names no node " .. number(c.from) end
      if not byId[c.to] then return "a cable names no node " .. number(c.to) end
    end
  end

  local pos = #first + 2
  local n = #bytes
  while pos <= n do
    lineNo = lineNo + 1
    local e = bytes:find("\n", pos, true)
    if not e then return fail("the last line has no line end") end
    local line = bytes:sub(pos, e - 1)
    pos = e + 1
    if line:byte(-1) == 13 then line = line:sub(1, -2) end
    line = line:gsub("^ +", "")
    if line ~= "" then
      local values, kinds = fields(line)
      if not values then return fail(kinds) end
      local kind = values[1]
      local layout = kinds[1] == "w" and layouts[kind]
      if not layout then return fail("unknown record '" .. tostring(kind):sub(1, 40) .. "'") end
      if #values ~= #layout + 1 then return fail("'" .. kind .. "' takes " .. #layout .. " fields") end
      local v = {}
      for i = 1, #layout do
        local want, word, k = layout:sub(i, i), values[i + 1], kinds[i + 1]
        if want == "s" then
          if k ~= "s" then return fail("field " .. i .. " of '" .. kind .. "' is not a string") end
          v[i] = word
        elseif k ~= "w" then
          return fail("field " .. i .. " of '" .. kind .. "' is a string")
        elseif want == "i" then
          v[i] = readInteger(word, Format.maxId)
          if not v[i] or v[i] < 1 then return fail("bad node id") end
        elseif want == "c" then
          v[i] = readInteger(word, Format.maxChannel)
          if not v[i] then return fail("bad channel") end
        elseif want == "n" then
          v[i] = readNumber(word)
          if not v[i] then return fail("bad number") end
        elseif want == "b" then
          if word == "-" then
            v[i] = ""
          else
            local decoded, why = Format.DecodeBase64(word)
            if not decoded then return fail(why) end
            v[i] = decoded
          end
        end
      end

      local r = (kind ~= "node" and kind ~= "view" and kind ~= "end" and kind ~= "cable") and byId[v[1]]
      if kind == "view" then
        if doc ~= top or top.view or #top.nodes > 0 then return fail("'view' comes first, once") end
        if v[1] <= 0 or v[1] > Format.maxCoordinate then return fail("bad zoom") end
        if math.abs(v[2]) > Format.maxCoordinate or math.abs(v[3]) > Format.maxCoordinate then
          return fail("the view's pan is out of range")
        end
        top.view = {zoom = v[1], x = v[2], y = v[3]}
      elseif kind == "node" then
        if byId[v[1]] then return fail("node " .. v[1] .. " twice") end
        if #doc.cables > 0 then return fail("nodes come before cables") end
        if math.abs(v[3]) > Format.maxCoordinate or math.abs(v[4]) > Format.maxCoordinate then
          return fail("a node's position is out of range")
        end
        nodeCount = nodeCount + 1
        if nodeCount > Format.maxNodes then return fail("more than " .. Format.maxNodes .. " nodes") end
        r = {id = v[1], type = v[2], x = v[3], y = v[4], title = v[5], values = {}}
        byId[v[1]] = r
        doc.nodes[#doc.nodes + 1] = r
      elseif kind == "end" then
        if #stack == 0 then return fail("'end' without 'sub'") end
        local why = closeDocument()
        if why then return fail(why) end
        local outer = table.remove(stack)
        doc, byId, inputs = outer.doc, outer.byId, outer.inputs
      elseif kind == "cable" then
        cableCount = cableCount + 1
        if cableCount > Format.maxCables then return fail("more than " .. Format.maxCables .. " cables") end
        local key = v[3] .. "\0" .. v[4]
        if inputs[key] then return fail("two cables into one input") end
        inputs[key] = true
        doc.cables[#doc.cables + 1] = {from = v[1], output = v[2], to = v[3], input = v[4]}
      elseif not r then
        return fail("'" .. kind .. "' names no node " .. v[1] .. " above it")
      elseif #doc.cables > 0 then
        return fail("node records come before cables")
      elseif doc.nodes[#doc.nodes] ~= r then
        return fail("'" .. kind .. "' is not beside its node")
      elseif kind == "value" then
        if r.values[v[2]] then return fail("a value set twice") end
        if math.abs(v[3]) >= Format.valueBound then return fail("a value is out of range") end
        r.values[v[2]] = v[3]
      elseif kind == "note" then
        local why = Format.CheckNote(v[2], v[3], v[4], v[5])
        if why then return fail(why) end
        noteCount = noteCount + 1
        if noteCount > Format.maxNotes then return fail("more than " .. Format.maxNotes .. " notes") end
        r.notes = r.notes or {}
        r.notes[#r.notes + 1] = {v[2], v[3], v[4], v[5]}
      elseif kind == "sample" then
        if r.sample then return fail("'sample' twice for node " .. v[1]) end
        if v[2] == "" then return fail("an empty sample") end
        r.sample = v[2]
      elseif r[kind] or (kind == "unit" and r.unit) then
        return fail("'" .. kind .. "' twice for node " .. v[1])
      elseif kind == "channel" then
        r.channel = v[2]
      elseif kind == "formula" then
        r.formula = v[2]
      elseif kind == "unit" then
        r.unit = {name = v[2], state = v[3]}
      elseif kind == "sub" then
        if #stack >= Format.maxDepth then return fail("sub-patches nest deeper than " .. Format.maxDepth) end
        r.sub = {nodes = {}, cables = {}}
        stack[#stack + 1] = {doc = doc, byId = byId, inputs = inputs}
        doc, byId, inputs = r.sub, {}, {}
      end
    end
  end
  if #stack > 0 then return fail("a sub-patch is not closed") end
  local why = closeDocument()
  if why then return fail(why) end
  return top
end

return read
