-- For the editor's Lua tests: a small deterministic generator, the same
-- steps for a seed everywhere (the tests' own inputs, not LuaJIT's).
--
--   local random, pick, real = dofile(... .. "support/Random.lua")(seed)
-- random(n): a whole number from 1 to n; pick(list): one of its items;
-- real(lo, hi): a number from lo to hi in steps of a 100,000th.
return function(seed)
  local state = seed * 2654435761 % 4294967296
  local function random(n)
    state = (state * 1103515245 + 12345) % 2147483648
    return math.floor(state / 65536) % n + 1
  end
  local function pick(list) return list[random(#list)] end
  local function real(lo, hi) return lo + (hi - lo) * (random(100001) - 1) / 100000 end
  return random, pick, real
end
