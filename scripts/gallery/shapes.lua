-- Strokes of several widths, fills, hairlines, arcs, and nested groups whose
-- opacities multiply.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")

local root = NewGroup()

-- Strokes from a hairline to 12 units.
for i, width in ipairs({0, 1, 2, 4, 8, 12}) do
  local line = NewPath()
  line:LineTo(Vec2(-300, 170 - 24 * i))
  line:LineTo(Vec2(-120, 150 - 24 * i + 30))
  if width == 0 then line:SetHairline(true) else line:SetStrokeWidth(width) end
  line:SetStrokeColor(Color(0.9, 0.9, 0.9))
  root:Insert(line)
end

-- Filled shapes: a rectangle, a rounded rectangle, a closed zig-zag.
local rect = globalRenderer:Rect(Vec2(-80, 60), Vec2(20, 160))
rect:SetFilled(true)
rect:SetFillColor(Color(0.8, 0.3, 0.3))
rect:SetStrokeColor(Color(1, 1, 1))
root:Insert(rect)
local round = globalRenderer:RoundRect(120, 100, 24)
round:SetTranslate2(Vec2(50, 60))
round:SetFilled(true)
round:SetFillColor(Color(0.3, 0.7, 0.4))
round:SetStrokeWidth(3)
round:SetStrokeColor(Color(0.1, 0.3, 0.15))
root:Insert(round)
local zig = NewPath()
for i = 0, 6 do zig:LineTo(Vec2(200 + 15 * i, i % 2 == 0 and 60 or 160)) end
zig:SetClosed(true)
zig:SetFilled(true)
zig:SetFillColor(Color(0.3, 0.4, 0.9))
zig:SetStrokeColor(Color(0.8, 0.85, 1))
root:Insert(zig)

-- Arcs: an open semicircle and a whole circle.
local arc = globalRenderer:Semicircle(Vec2(-200, -100), 60, 0, math.pi)
arc:SetStrokeWidth(4)
arc:SetStrokeColor(Color(0.95, 0.75, 0.3))
root:Insert(arc)
root:Insert(gallery.Disc(-200, -100, 20, Color(0.95, 0.75, 0.3)))

-- Nested opacities: three overlapping squares at 1, 0.6 and 0.6 x 0.5.
local outer = NewGroup()
outer:SetTranslate2(Vec2(40, -160))
local function Square(x, y, color)
  local s = globalRenderer:Rect(Vec2(x, y), Vec2(x + 100, y + 100))
  s:SetFilled(true)
  s:SetFillColor(color)
  s:SetStrokeColor(color)
  return s
end
outer:Insert(Square(0, 0, Color(0.9, 0.2, 0.2)))
local middle = NewGroup()
middle:SetOpacity(0.6)
middle:Insert(Square(50, 30, Color(0.2, 0.9, 0.2)))
local inner = NewGroup()
inner:SetOpacity(0.5)
inner:Insert(Square(100, 60, Color(0.2, 0.2, 0.9)))
middle:Insert(inner)
outer:Insert(middle)
root:Insert(outer)

gallery.Show(root)
