-- Text: left and centred alignment, colours, and text inside a group that
-- is moved, scaled and half transparent.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")

local root = NewGroup()
local lines = {
  {"Left aligned at (-300, 150)", "Left", Color(1, 1, 1)},
  {"Centred at (0, 100)", "Center", Color(0.95, 0.75, 0.3)},
  {"Oscillator  Filter  Envelope  Output", "Left", Color(0.35, 0.75, 0.95)},
  {"0123456789 +-*/ ()[]{} <=> !?", "Center", Color(0.8, 0.9, 0.5)},
}
local places = {Vec2(-300, 150), Vec2(0, 100), Vec2(-300, 50), Vec2(0, 0)}
for i, line in ipairs(lines) do
  local t = NewText(places[i], line[1])
  t:SetAlign(line[2])
  t:SetColor(line[3])
  root:Insert(t)
  -- A hairline along the text's baseline place.
  local mark = NewPath()
  mark:LineTo(places[i] - Vec2(8, 0))
  mark:LineTo(places[i] + Vec2(8, 0))
  mark:SetHairline(true)
  mark:SetStrokeColor(Color(0.9, 0.3, 0.3))
  root:Insert(mark)
end

local group = NewGroup()
group:SetTranslate2(Vec2(-150, -120))
group:SetUniformScale(2)
group:SetOpacity(0.5)
local big = NewText(Vec2(0, 0), "Twice as large, half opaque")
big:SetColor(Color(1, 1, 1))
group:Insert(big)
root:Insert(group)

gallery.Show(root)
