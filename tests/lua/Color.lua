-- The colour class "ColorMeta" and the global Color.

assert(type(Color) == "function" and type(ColorMeta) == "table")
assert(debug.getregistry().ColorMeta == ColorMeta)

local orange = Color(1, 0.65, 0)
assert(orange.r == 1 and orange.b == 0)
assert(math.abs(orange.g - 0.65) < 1e-7 and orange.g ~= 0.65)  -- stored as float
assert(orange == Color(1, 0.65, 0))
assert(orange ~= Color(1, 0.65, 0.001))
assert(orange.a == nil)

-- Writes change that very colour; other keys are ignored.
local alias = orange
alias.r = 0.25
assert(orange.r == 0.25)
orange.a = 1
assert(orange.a == nil)

-- Every component is required and must be a number.
assert(not pcall(Color, 1, 2))
assert(not pcall(Color, 1, 2, "x"))
assert(not pcall(function() orange.g = "x" end))
assert(not pcall(ColorMeta.__index, Vec3(1, 2, 3), "r"))
assert(pcall(function() return orange == Vec3(1, 2, 3) end))
