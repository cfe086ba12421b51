-- An editor-like scene for the drawing benchmarks: 100 node groups on a
-- 10 x 10 grid (each a body card, the picture the global cardPath names, and
-- a title bar path), 150 cables of 101 points between them, and one shader
-- rectangle behind it all.
-- Returns its root group; coordinates are pixels about the view's centre,
-- laid out for 1280 x 800.
local function solid(r, g, b)
  return string.format("#version 330 compatibility\nout vec4 fragColor;\n" ..
      "void main() { fragColor = vec4(%f, %f, %f, 1.0); }\n", r, g, b)
end
local background = NewShaderRect()
background:SetShaderText(solid(0.1, 0.1, 0.12))
background:SetTranslate(Vec3(-640, -400, -1))
background:SetScale(Vec3(1280, 800, 1))

local root = NewGroup()
root:Insert(background)
local nodes = NewGroup()
local ports = {}
for row = 0, 9 do
  for column = 0, 9 do
    local node = NewGroup()
    local x, y = -620 + column * 124, -380 + row * 76
    node:SetTranslate(Vec3(x, y, 0))
    node:Insert(NewTextureCard(cardPath))
    local title = NewPath()
    title:LineTo(Vec2(0, 44))
    title:LineTo(Vec2(90, 44))
    node:Insert(title)
    nodes:Insert(node)
    ports[#ports + 1] = {x + 90, y + 12}
  end
end

local cables = NewGroup()
for i = 1, 150 do
  local a = ports[(i * 7) % #ports + 1]
  local b = ports[(i * 13 + 5) % #ports + 1]
  local cable = NewPath()
  for step = 0, 100 do
    local t = step / 100
    local s = t * t * (3 - 2 * t)
    cable:LineTo(Vec2(a[1] + (b[1] - 90 - a[1]) * t, a[2] + (b[2] - a[2]) * s))
  end
  cable:SetStrokeWidth(2)
  cables:Insert(cable)
end

root:Insert(nodes)
root:Insert(cables)
return root
