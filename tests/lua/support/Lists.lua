-- For the editor's Lua tests: a file's lines, and a comparison of two lists
-- of strings that shows both when they differ.
local Lists = {}

-- The lines of the file at `path`, each without its line break.
function Lists.lines(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  local out = {}
  for line in text:gmatch("([^\n]*)\n") do out[#out + 1] = line end
  return out
end

-- Raises, at the caller, when `a` and `b` differ; `what` names the case.
function Lists.same(a, b, what)
  local ok = #a == #b
  for i = 1, math.max(#a, #b) do ok = ok and a[i] == b[i] end
  if not ok then
    error((what or "") .. ": got {" .. table.concat(a, " | ") .. "} expected {" ..
          table.concat(b, " | ") .. "}", 2)
  end
end

return Lists
