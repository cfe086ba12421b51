-- The vector classes' errors and edges, beyond the checks the resource
-- modules testVec2 and testVec3 make in every state.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local a, b = Vec2(1, 2), Vec3(1, 2, 3)

-- Operands that must be vectors of the class: the binding's type error.
assert(fails(function() return a + b end) == "Bad argument type\n")
assert(fails(function() return a + 1 end) == "Bad argument type\n")
assert(fails(function() return 1 - b end) == "Bad argument type\n")
assert(fails(function() return a:IsCloseTo(b) end) == "Bad argument type\n")
assert(fails(function() return dot(a, b) end) == "Bad argument type\n")
assert(fails(function() return b ^ Vec4(1, 2, 3, 4) end) == "Bad argument type\n")

-- Lua's own errors: no __pow on two or four components, no __div, no
-- __lt, no __concat, no __len, no __call; no Copy on Vec3.
fails(function() return a ^ a end)
fails(function() return a / 2 end)
fails(function() return a < a end)
fails(function() return a .. "" end)
fails(function() return #a end)
fails(function() return a() end)
fails(function() return b:Copy() end)
fails(function() return b:GetDistanceTo(b) end)

-- Constructors read numbers; a missing component is an argument error.
assert(fails(Vec3, 1, 2):find("bad argument #3"))
assert(fails(Vec2, "x", 2):find("bad argument #1"))
assert(Vec2("1.5", 2) == Vec2(1.5, 2))
assert(fails(function() a.x = "x" end):find("number expected"))
assert(fails(function() return a[{}] end):find("bad argument #2"))
assert(a[1] == nil)

-- The byte form refuses strings of any other length.
fails(Vec3Meta.__deserialize, string.rep("\0", 11))
fails(Vec3Meta.__deserialize, string.rep("\0", 13))
assert(Vec2Meta.__deserialize(string.rep("\0", 8)) == Vec2(0, 0))
-- The class whose __deserialize is called decides the size.
assert(Vec4Meta.__deserialize(Vec2(1, 2):__serialize() .. Vec2(3, 4):__serialize()) ==
       Vec4(1, 2, 3, 4))

-- Methods a script adds to a class table reach every vector of that class.
function Vec2Meta.Sum(v) return v.x + v.y end
assert(a:Sum() == 3)
assert(a.NoSuchKey == nil)

-- Native objects persist as nil.
assert(a:__persist() == __ReturnNil and __ReturnNil() == nil)

-- Components are floats widened to Lua numbers.
local p = Vec3(0, 0, 0)
p.x = 0.1
assert(p.x == 0.10000000149011612)
assert(tostring(Vec3(0.5, -2, 1e-7)) == "Vec3(0.5, -2, 1e-07)")
assert(tostring(Vec2(1234567, 0)) == "Vec2(1.23457e+06, 0)")
assert(Vec3(1, 2, 3):__repr() == "Vec3(1, 2, 3)")
