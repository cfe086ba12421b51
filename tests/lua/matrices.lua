-- Mat4, Quaternion and the math globals from scripts.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local z = Mat4()
assert(z + z == z and z - z == z)
local inv, singular = z:Inv()
assert(inv == z and singular == true)

-- Matrices come from quaternions: the product takes its left operand first.
local qx = Quaternion(0.70710677, Vec3(0.70710677, 0, 0))
local qz = Quaternion(1, Vec3(0, 0, 0)):SetAxisDegree(90, Vec3(0, 0, 1))
local mx, mz = qx:GetMatrix(), qz:GetMatrix()
assert(mx * mz ~= mz * mx)
local ident = Quaternion(1, Vec3(0, 0, 0)):GetMatrix()
assert(mx * ident == mx and ident * mx == mx)
local i2, s2 = ident:Inv()
assert(i2 == ident and s2 == false)

-- SetAxisRadian changes the receiver and returns an equal but distinct value.
local q = Quaternion(1, Vec3(0, 0, 0))
local r = q:SetAxisRadian(math.pi / 2, Vec3(0, 0, 1))
assert(r == q and not rawequal(r, q))
assert(tostring(q) ~= "Quaternion(1, Vec3(0, 0, 0))")
assert(tostring(Quaternion(2, Vec3(0, 0, 0))) == "Quaternion(2, Vec3(0, 0, 0))")
assert(tostring(Quaternion(1, Vec3(0, 0, 0))) == "Quaternion(1, Vec3(0, 0, 0))")

assert(Clamp(5, 0, 1) == 1 and Clamp(-5, 0, 1) == 0 and Clamp(-5, 2, 1) == 2)
local v = Rotate2d(Vec2(1, 0), math.pi / 2)
assert(v:IsCloseTo(Vec2(0, 1)) and getmetatable(v) == Vec2Meta)

assert(fails(function() return z * 2 end) == "Bad argument type\n")
assert(fails(function() return Quaternion(1, Vec2(0, 0)) end) == "Bad argument type\n")
assert(fails(Rotate2d, Vec3(1, 0, 0), 1) == "Bad argument type\n")
