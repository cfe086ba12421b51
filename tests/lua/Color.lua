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

-- Text, arithmetic and comparison as scripts see them.
assert(tostring(Color(1, 0.65, 0)) == "Color(1, 0.65, 0)")
local sum = Color(0.5, 1, -1) + Color(1, 0.25, 0.5)
assert(sum == Color(1.5, 1.25, -0.5) and sum - Color(1.5, 1.25, -0.5) == Color(0, 0, 0))
assert(2 * Color(0.5, 1, 0) == Color(1, 2, 0) and Color(0.5, 1, 0) * 2 == Color(1, 2, 0))
assert(Color(1, 1, 1) * Color(1, 1, 1) == nil and Color(1, 1, 1) * "x" == nil)
assert(not pcall(function() return Color(1, 1, 1) + 1 end))

-- Clamp changes the colour in place, from above only.
local bright = Color(1.5, -0.5, 0.5)
assert(bright:Clamp() == nil and bright == Color(1, -0.5, 0.5))
assert(Color(0, 0, 0):IsCloseTo(Color(0.00009, 0, 0)))
assert(not Color(1, 0, 0):IsCloseTo(Color(1.0001, 0, 0)))
assert(not pcall(ColorMeta.IsCloseTo, Color(0, 0, 0), 0))

-- Twelve bytes, and back bit for bit.
local bytes = Color(0.1, 0.2, 0.3):__serialize()
assert(#bytes == 12 and ColorMeta.__deserialize(bytes) == Color(0.1, 0.2, 0.3))
assert(not pcall(ColorMeta.__deserialize, bytes .. "x"))

-- A colour persists as nil.
assert(ColorMeta.__persist(Color(1, 1, 1)) == __ReturnNil)
