-- The scene graph's script class "Path" and the globals that make paths.

local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(tostring(message):find(pattern, 1, true), message)
end

local registry = debug.getregistry()
assert(getmetatable(registry.Path) == registry.Drawable)
assert(registry.Path.__persist() == __ReturnNil)

-- A new path: open, unfilled, no hairline, width and opacities 1, black.
local p = NewPath()
assert(getmetatable(p) == registry.Path)
assert(p:GetClosed() == false and p:GetFilled() == false and p:GetHairline() == false)
assert(p:GetStrokeWidth() == 1 and p:GetStrokeOpacity() == 1 and p:GetFillOpacity() == 1)
assert(p:GetStrokeColor() == Color(0, 0, 0) and p:GetFillColor() == Color(0, 0, 0))
assert(p:GetDebugName() == "Untitled Path")

-- Flags take the Lua truth of any value: 0 and "" are true.
for _, case in ipairs({{0, true}, {"", true}, {{}, true}, {false, false}, {1, true}, {nil, false}}) do
  p:SetClosed(case[1]); assert(p:GetClosed() == case[2])
  p:SetFilled(case[1]); assert(p:GetFilled() == case[2])
  p:SetHairline(case[1]); assert(p:GetHairline() == case[2])
end

-- Colour results are new values: changing one leaves the path alone.
local orange = Color(1, 0.5, 0)
p:SetStrokeColor(orange)
local got = p:GetStrokeColor()
assert(got == orange and rawequal(got, orange) == false)
got.r = 0
assert(p:GetStrokeColor() == orange)
p:SetFillColor(Color(0, 0, 1))
assert(p:GetFillColor() == Color(0, 0, 1))

p:SetStrokeWidth(2.5); p:SetStrokeOpacity(0.25); p:SetFillOpacity(0.125)
assert(p:GetStrokeWidth() == 2.5 and p:GetStrokeOpacity() == 0.25 and p:GetFillOpacity() == 0.125)

-- Makers: rectangles come closed; a Bezier of 4 steps starts at its start.
assert(RectPath(Vec2(0, 0), Vec2(1, 1)):GetClosed() == true)
assert(RoundRectPath(10, 5, 1):GetClosed() == true)
local b = BezierPath(Vec2(1, 2), Vec2(3, 4), Vec2(5, 6), Vec2(7, 8), 4)
local box = b:GetBounds()
assert(box.min == Vec3(1, 2, 0), tostring(box.min))
assert(getmetatable(QuadraticBezierPath(Vec2(0, 0), Vec2(1, 1), Vec2(2, 0), 3)) == registry.Path)
assert(getmetatable(SemicirclePath(Vec2(0, 0), 1, 0, 3.1415927, 10)) == registry.Path)

-- Building, then picking through the Drawable methods.
local tri = NewPath()
tri:LineTo(Vec2(0, 0))
tri:AppendPoint(Vec2(4, 0))
tri:CurveTo(Vec2(4, 1), Vec2(4, 2), Vec2(4, 4))
tri:QuadraticCurveTo(Vec2(2, 4), Vec2(0, 4))
tri:AppendArc(Vec2(0, 2), 1, 1.5707964, 4.712389)
tri:AppendSemicircle(Vec2(0, 0), 0.5, 0, 1, 3)
tri:AppendColor(Color(1, 1, 1))
assert(tri:RayIntersects(Ray(Vec3(2, 2, -1), Vec3(0, 0, 1))))
assert(not tri:RayIntersects(Ray(Vec3(5, 2, -1), Vec3(0, 0, 1))))
tri:Clear()
assert(not tri:RayIntersects(Ray(Vec3(2, 2, -1), Vec3(0, 0, 1))))

-- A curve needs a point to start from.
fails("no point to start the curve from", NewPath().CurveTo, NewPath(), Vec2(0, 0), Vec2(1, 1), Vec2(2, 2))
fails("no point to start the curve from", NewPath().QuadraticCurveTo, NewPath(), Vec2(0, 0), Vec2(1, 1))

-- Steps are truncated toward zero and must lie from 1 to 1,000,000.
for _, bad in ipairs({0, 0.9, -1, -0.5, 0/0, 2^32, 1e6 + 1, 1/0, -1/0}) do
  fails("number of steps from 1 to 1000000", p.AppendSemicircle, p, Vec2(0, 0), 1, 0, 1, bad)
  fails("number of steps from 1 to 1000000", SemicirclePath, Vec2(0, 0), 1, 0, 1, bad)
  fails("number of steps from 1 to 1000000", BezierPath, Vec2(0, 0), Vec2(0, 0), Vec2(0, 0), Vec2(0, 0), bad)
  fails("number of steps from 1 to 1000000", QuadraticBezierPath, Vec2(0, 0), Vec2(0, 0), Vec2(0, 0), bad)
end
p:AppendSemicircle(Vec2(0, 0), 1, 0, 1, 1.9)
SemicirclePath(Vec2(0, 0), 1, 0, 1, 1e6 + 0.5)
assert(not pcall(p.AppendSemicircle, p, Vec2(0, 0), 1, 0, 1))
assert(not pcall(p.AppendSemicircle, p, Vec2(0, 0), 1, 0, 1, "x"))

-- Wrong types are script errors; a Path is accepted wherever a Drawable is.
assert(not pcall(p.LineTo, p, Vec3(0, 0, 0)))
assert(not pcall(p.LineTo, NewGroup(), Vec2(0, 0)))
assert(not pcall(p.SetStrokeColor, p, Vec3(1, 1, 1)))
assert(not pcall(p.SetStrokeWidth, p, "wide"))
assert(not pcall(RectPath, Vec2(0, 0)))
assert(not pcall(RoundRectPath, 1, 2))
local g = NewGroup()
g:Insert(p)
g:Commit()
