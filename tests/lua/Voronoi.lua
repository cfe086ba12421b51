-- "Voronoi": sites and box corners as Vec2, the diagram back as a table of
-- LineSegment values in the plane z = 0.
local lo, hi = Vec2(-5, -5), Vec2(5, 5)

assert(#Voronoi({}, lo, hi) == 0)
assert(#Voronoi({Vec2(1, 2)}, lo, hi) == 0)
assert(#Voronoi({Vec2(1, 2), Vec2(1, 2)}, lo, hi) == 0)  -- one site, given twice

-- Two sites: their bisector across the box, once for each half-edge. The
-- corners may come in either order; a repeated site changes nothing.
local bisector = "LineSegment(Vec3(1, -5, 0), Vec3(1, 5, 0))"
for _, case in ipairs({
  {{Vec2(0, 0), Vec2(2, 0)}, lo, hi},
  {{Vec2(0, 0), Vec2(2, 0)}, hi, lo},
  {{Vec2(2, 0), Vec2(0, 0), Vec2(2, 0)}, Vec2(-5, 5), Vec2(5, -5)},
}) do
  local segments = Voronoi(case[1], case[2], case[3])
  assert(#segments == 2, #segments)
  assert(tostring(segments[1]) == bisector, tostring(segments[1]))
  assert(tostring(segments[2]) == bisector, tostring(segments[2]))
end

-- All sites on one vertical line: a zero extent in x.
local rows = Voronoi({Vec2(0, 3), Vec2(0, 0), Vec2(0, 1)}, Vec2(-4, -4), Vec2(4, 4))
assert(#rows == 4, #rows)
for i = 1, #rows do
  local a, b = rows[i]:GetPoint(0), rows[i]:GetPoint(1)
  assert(a.y == b.y and (a.y == 0.5 or a.y == 2), tostring(rows[i]))
  assert(math.abs(a.x - b.x) == 8 and a.z == 0 and b.z == 0, tostring(rows[i]))
end

-- Script mistakes are Lua errors; nothing is computed.
local function fails(expected, ...)
  local ok, message = pcall(Voronoi, ...)
  assert(not ok, "expected an error")
  assert(message:find(expected, 1, true), message)
end
local nan, inf = 0 / 0, 1 / 0
fails("Bad argument type\n", 5, lo, hi)
fails("Bad argument type\n", {Vec2(0, 0), 7}, lo, hi)
fails("Bad argument type\n", {Vec2(0, 0)}, 1, hi)
fails("Voronoi: point 2 is not finite", {Vec2(0, 0), Vec2(nan, 1)}, lo, hi)
fails("Voronoi: point 1 is not finite", {Vec2(inf, 0)}, lo, hi)
fails("Voronoi: the box corners must be finite", {Vec2(0, 0), Vec2(1, 1)}, Vec2(-inf, 0), hi)
