-- The Lua face of the geometric classes of the "Geom" wrapper.

local function close(a, b) return math.abs(a - b) < 1e-6 end
local function results(...) return select("#", ...) end
local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(tostring(message):find(pattern, 1, true), message)
end

-- Constructors replace the metatable globals; the ray's class stays RayMeta.
for _, name in ipairs({"Box", "Ray", "Line", "LineSegment", "Plane", "Interval", "Sphere", "Triangle"}) do
  assert(type(_G[name]) == "function", name)
end
assert(type(RayMeta) == "table")
local registry = debug.getregistry()
for _, name in ipairs({"Box", "RayMeta", "Line", "LineSegment", "Plane", "Interval", "Sphere", "Triangle"}) do
  local mt = registry[name]
  assert(type(mt) == "table", name)
  assert(getmetatable(mt) == nil, name)  -- no superclass
  assert(mt.__persist and mt.__gc, name)
end
assert(registry.RayMeta == RayMeta)

-- Box
local box = Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))
assert(tostring(box) == "Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))", tostring(box))
assert(box.min == Vec3(-1, -1, -1) and box.max == Vec3(1, 1, 1))
assert(box.center == Vec3(0, 0, 0) and box.size == Vec3(2, 2, 2))
local m = box.min
m.x = 5
assert(box.min.x == -1)  -- answers are copies, never views
-- Face planes, normals pointing in.
assert(tostring(box.left) == "1 0 0 1", tostring(box.left))
assert(tostring(box.right) == "-1 -0 -0 1", tostring(box.right))
assert(tostring(box.bottom) == "0 1 0 1", tostring(box.bottom))
assert(tostring(box.top) == "-0 -1 -0 1", tostring(box.top))
assert(tostring(box.back) == "0 0 1 1", tostring(box.back))
assert(tostring(box.front) == "-0 -0 -1 1", tostring(box.front))
assert(box.xbounds.a == -1 and box.xbounds.b == 1)
assert(tostring(Box(Vec3(0, 2, 4), Vec3(1, 3, 5)).zbounds) == "[4, 5]")
assert(tostring(Box(Vec3(0, 2, 4), Vec3(1, 3, 5)).ybounds) == "[2, 3]")
assert(box.nothing == nil and box[1] == nil)
assert(box.GetMin == registry.Box.GetMin)
fails("bad argument #2", function() return box[{}] end)
-- Indexed methods, 0-based; out-of-range indices raise.
assert(box:corner(0) == Vec3(-1, -1, -1))
assert(box:corner(7) == Vec3(1, 1, 1))
assert(box:corner(4) == Vec3(1, -1, -1))
assert(box:corner(7.9) == Vec3(1, 1, 1))  -- truncated toward zero
assert(tostring(box:octant(0)) == "Box(Vec3(-1, -1, -1), Vec3(0, 0, 0))")
assert(tostring(box:octant(7)) == "Box(Vec3(0, 0, 0), Vec3(1, 1, 1))")
for _, bad in ipairs({8, -1, 1e10, 0/0}) do
  fails("index out of range 0 to 7", box.corner, box, bad)
  fails("index out of range 0 to 7", box.octant, box, bad)
end
fails("number expected", box.corner, box, "x")
-- Tests.
assert(box:intersectray(Ray(Vec3(2, 0, 0), Vec3(-1, 0, 0))) == true)
assert(box:intersectray(Ray(Vec3(2, 0, 0), Vec3(1, 0, 0))) == false)
assert(box:intersectray(Ray(Vec3(-2, 0, 0), Vec3(0.0001, 0, 0))) == false)  -- entered at 10000
assert(box:containspoint(Vec3(1, 1, 1)) and box:containspoint(Vec3(0, 0, 0)))
assert(not box:containspoint(Vec3(1.5, 0, 0)))
assert(box:containsbox(box) and not box:containsbox(Box(Vec3(0, 0, 0), Vec3(2, 1, 1))))
assert(box:GetMin() == Vec3(-1, -1, -1) and box:GetMax() == Vec3(1, 1, 1))
assert(box:GetCenter() == Vec3(0, 0, 0))
assert(box:GetWidth() == 2 and box:GetHeight() == 2 and box:GetDepth() == 2)
assert(Box(Vec3(0, 0, 0), Vec3(2, 2, 2)):MoveInside(Box(Vec3(1, 1, 1), Vec3(5, 5, 5))) == Vec3(1, 1, 1))
local sum = box:Add(Box(Vec3(0, 0, 0), Vec3(3, 1, 1)))
assert(tostring(sum) == "Box(Vec3(-1, -1, -1), Vec3(3, 1, 1))")
assert(tostring(box) == "Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))")  -- unchanged
fails("Bad argument type", box.Add, box, Vec3(0, 0, 0))
fails("Bad argument type", Box, Vec3(0, 0, 0))
assert(box:__persist() == __ReturnNil)

-- Ray
local ray = Ray(Vec3(0, 0, 0), Vec3(1, 0, 0))
assert(tostring(ray) == "Ray(Vec3(0, 0, 0), Vec3(1, 0, 0))", tostring(ray))
assert(ray.origin == Vec3(0, 0, 0) and ray.direction == Vec3(1, 0, 0))
local inv = ray.inv_direction
assert(inv.x == 1 and inv.y == math.huge and inv.z == math.huge)
assert(ray:sign(0) == 0 and ray:sign(1) == 0 and ray:sign(2) == 0)
local back = Ray(Vec3(0, 0, 0), Vec3(-2, 1, -1))
assert(back:sign(0) == 1 and back:sign(1) == 0 and back:sign(2) == 1)
assert(ray:value(2) == Vec3(2, 0, 0))
assert(back:value(0.5) == Vec3(-1, 0.5, -0.5))
assert(ray.nothing == nil and ray.sign == RayMeta.sign)
fails("index out of range 0 to 2", ray.sign, ray, 3)
fails("index out of range 0 to 2", ray.sign, ray, -1)
fails("Bad argument type", ray.value, box, 1)

-- Lines, segments, triangles
assert(tostring(Line(Vec3(0, 0, 0), Vec3(1, 0, 0))) == "Line(Vec3(0, 0, 0) -> Vec3(1, 0, 0))")
local s = LineSegment(Vec3(0, 0, 0), Vec3(1, 0, 0))
assert(tostring(s) == "LineSegment(Vec3(0, 0, 0), Vec3(1, 0, 0))")
assert(s:GetPoint(0) == Vec3(0, 0, 0) and s:GetPoint(1) == Vec3(1, 0, 0))
assert(s:GetPoint(2) == Vec3(2, 0, 0))
assert(s:FindClosestPoint(Vec3(5, 1, 0)) == 1 and s:FindClosestPoint(Vec3(0.25, 3, 0)) == 0.25)
assert(s:MinDistanceSquared(Vec3(3, 1, 0)) == 5)
assert(s:MinDistanceSquared(LineSegment(Vec3(-5, 1, 0), Vec3(5, 1, 0))) == 1)
assert(results(s:MinDistanceSquared(3)) == 0)
assert(results(s:MinDistanceSquared(Vec2(1, 1))) == 0)
local t0, t1 = s:FindClosestPoints(LineSegment(Vec3(2, -1, 0), Vec3(2, 1, 0)))
assert(t0 == 1 and t1 == 0.5)
assert(results(s:FindClosestPoints(LineSegment(Vec3(-5, 1, 0), Vec3(5, 1, 0)))) == 0)  -- parallel
assert(tostring(Triangle(Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0))) ==
       "Triangle(Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0))")

-- Planes, intervals, spheres
assert(tostring(Plane(Vec3(0, 0, 0), Vec3(0, 0, 1))) == "0 0 1 -0")
assert(tostring(Plane(Vec3(0, 0, 0.5), Vec3(0, 0, 2))) == "0 0 2 -1")
local ival = Interval(1, 2)
assert(tostring(ival) == "[1, 2]" and ival.a == 1 and ival.b == 2)
assert(Interval("1.5", 2).a == 1.5)
assert(Interval(0.1, 0).a == 0.10000000149011612)  -- single precision
assert(ival.nothing == nil)
fails("number expected", Interval, "x", 1)
local sphere = Sphere(Vec3(0, 0, 0), 1)
assert(tostring(sphere) == "Sphere(Vec3(0, 0, 0), 1)")
assert(sphere:Intersect(Ray(Vec3(-5, 0, 0), Vec3(1, 0, 0))) == 4)
assert(results(sphere:Intersect(Ray(Vec3(-5, 2, 0), Vec3(1, 0, 0)))) == 0)
assert(Sphere(Vec3(0, 0, 0), 0.001):Intersect(Ray(Vec3(-5, 0, 0), Vec3(1, 0, 0))) ~= nil)
assert(math.abs(sphere:RandomSample():GetLength() - 1) < 1e-5)
fails("Bad argument type", sphere.Intersect, sphere, box)
