-- Shared by the gallery's scenes (loaded with dofile from the scene's own
-- folder): colours and small builders of editor-like drawables. Every scene
-- builds its root, then calls Show(root, background), which commits the
-- scene and draws it through globalRenderer (velbrin-lua --gl).

local here = arg[0]:match("^(.*)/[^/]*$") or "."

gallery = {}

-- The picture's size (scripts/gallery.sh exports it): width, height.
function gallery.Size()
  local w, h = (os.getenv("GALLERY_SIZE") or ""):match("^(%d+)x(%d+)$")
  return tonumber(w) or 640, tonumber(h) or 400
end

gallery.colors = {
  background = Color(0.16, 0.17, 0.19),
  body = Color(0.27, 0.29, 0.33),
  title = Color(0.93, 0.94, 0.96),
  edge = Color(0.55, 0.58, 0.63),
  input = Color(0.35, 0.75, 0.95),
  output = Color(0.98, 0.65, 0.25),
  cable = Color(0.85, 0.86, 0.55),
  grid = Color(0.24, 0.25, 0.28),
}

-- A filled, outlined rounded rectangle from (0, 0) to (w, h).
function gallery.Body(w, h, radius, fill, stroke)
  local body = RoundRectPath(w, h, radius)
  body:SetFilled(true)
  body:SetFillColor(fill)
  body:SetStrokeColor(stroke)
  body:SetStrokeWidth(1.5)
  return body
end

-- A filled disc of the radius around (x, y).
function gallery.Disc(x, y, radius, color)
  local disc = SemicirclePath(Vec2(x, y), radius, 0, 2 * math.pi, 24)
  disc:SetClosed(true)
  disc:SetFilled(true)
  disc:SetFillColor(color)
  disc:SetStrokeColor(color)
  disc:SetStrokeWidth(1)
  return disc
end

-- A node: a group at (x, y) holding its body, its title and its ports
-- (inputs on the left edge, outputs on the right). Returns the group and
-- the ports' places in the group's parent's space.
function gallery.Node(title, x, y, inputs, outputs)
  local w, h = 120, 28 + 18 * math.max(inputs, outputs)
  local node = NewGroup()
  node:SetTranslate2(Vec2(x, y))
  node:Insert(gallery.Body(w, h, 8, gallery.colors.body, gallery.colors.edge))
  local label = NewText(Vec2(w / 2, h - 14), title)
  label:SetAlign("Center")
  label:SetColor(gallery.colors.title)
  node:Insert(label)
  local ins, outs = {}, {}
  for i = 1, inputs do
    local py = h - 28 - 18 * (i - 1)
    node:Insert(gallery.Disc(0, py, 5, gallery.colors.input))
    ins[i] = Vec2(x, y + py)
  end
  for i = 1, outputs do
    local py = h - 28 - 18 * (i - 1)
    node:Insert(gallery.Disc(w, py, 5, gallery.colors.output))
    outs[i] = Vec2(x + w, y + py)
  end
  return node, ins, outs
end

-- A cable from an output to an input: a cubic curve leaving and entering
-- horizontally.
function gallery.Cable(from, to, width)
  local reach = math.max(40, math.abs(to.x - from.x) * 0.5)
  local cable = BezierPath(from, Vec2(from.x + reach, from.y), Vec2(to.x - reach, to.y), to, 100)
  cable:SetStrokeColor(gallery.colors.cable)
  cable:SetStrokeWidth(width or 2.5)
  return cable
end

-- Hairlines every `step` units over w x h centred on the origin.
function gallery.Grid(w, h, step)
  local grid = NewGroup()
  for x = -w / 2, w / 2, step do
    local line = NewPath()
    line:LineTo(Vec2(x, -h / 2))
    line:LineTo(Vec2(x, h / 2))
    line:SetHairline(true)
    line:SetStrokeColor(gallery.colors.grid)
    grid:Insert(line)
  end
  for y = -h / 2, h / 2, step do
    local line = NewPath()
    line:LineTo(Vec2(-w / 2, y))
    line:LineTo(Vec2(w / 2, y))
    line:SetHairline(true)
    line:SetStrokeColor(gallery.colors.grid)
    grid:Insert(line)
  end
  return grid
end

-- A shader rectangle of the fragment text, placed at (x, y) and sized w x h.
function gallery.ShaderRect(text, x, y, w, h)
  local rect = NewShaderRect()
  rect:SetShaderText(text)
  rect:SetTranslate2(Vec2(x, y))
  rect:SetScale(Vec3(w, h, 1))
  return rect
end

-- The fragment texts of the shader scene: they read the square's
-- coordinate (0 to 1 on both axes) as the input texCoord.
gallery.shaders = {
  gradient = [[
#version 330 compatibility
in vec2 texCoord;
out vec4 fragColor;
void main() { fragColor = vec4(texCoord.x, texCoord.y, 1.0 - texCoord.x, 1.0); }
]],
  rings = [[
#version 330 compatibility
in vec2 texCoord;
out vec4 fragColor;
void main() {
  float d = length(texCoord - vec2(0.5));
  float ring = 0.5 + 0.5 * cos(d * 60.0);
  fragColor = vec4(ring, ring * 0.6, 0.2, 1.0);
}
]],
  checks = [[
#version 330 compatibility
in vec2 texCoord;
out vec4 fragColor;
void main() {
  vec2 cell = floor(texCoord * 8.0);
  float c = mod(cell.x + cell.y, 2.0);
  fragColor = vec4(vec3(0.2 + 0.6 * c), 1.0);
}
]],
}

function gallery.Show(root, background)
  root:Commit()
  globalRenderer:Clear(background or gallery.colors.background)
  globalRenderer:Draw(root)
end

gallery.here = here

-- A patch built through the editor scripts (resources/init.luajit and
-- Editor.luajit) in the named theme, drawn at the picture's size: an
-- oscillator through a filter swept by a second one, and an envelope,
-- multiplied, to the output; zoomed to fit the picture.
function gallery.EditorPatch(theme, width, height)
  require 'init'
  require 'Editor'
  assert(SetTheme(theme), theme)
  local e = Editor()
  e:Resize(width, height)
  local function add(text, x, y)
    local id = assert(e:AddNode(text, Vec2(x, y)))
    return id
  end
  local osc = add("Osc", 100, 330)
  local lfo = add("Osc", 100, 160)
  local filter = add("Filter", 290, 300)
  local env = add("ADSR", 290, 160)
  local mult = add("Mult", 460, 230)
  local out = add("Output", 580, 230)
  assert(e:ConnectPorts(osc, "out", filter, "in"))
  assert(e:ConnectPorts(lfo, "out", filter, "frequency"))
  assert(e:ConnectPorts(filter, "out", mult, "a"))
  assert(e:ConnectPorts(env, "out", mult, "b"))
  assert(e:ConnectPorts(mult, "product", out, "out"))
  e:SetInputValue(filter, "resonance", 0.7)
  e:ZoomToFitPatch()
  e:Timer()
  e:Draw(globalRenderer)
  return e
end

-- The window's user (tools/record/Gestures.lua): sessions that drive an
-- Editor over the resources folder with the window's events.
function gallery.Gestures()
  return dofile(here .. "/../../tools/record/Gestures.lua")
end

-- A recorded transcript of the resources folder replayed into a fresh
-- Editor, fitted into the picture and drawn.
function gallery.Transcript(name)
  local width, height = gallery.Size()
  local e = NewNativeEditor(nil, true)
  local ok, why = e:PlayTranscript(resourcesDir .. "/" .. name .. ".txt")
  assert(ok, why)
  e:Resize(width, height)
  e:ZoomToFitPatch()
  e:Draw(globalRenderer)
  return e
end

-- A small patch made through the window's gestures, in an Editor whose
-- drawing is the picture: the session, the nodes' ids and a function that
-- scales a point of a 640 x 400 layout to the picture.
function gallery.GestureSession()
  local Gestures = gallery.Gestures()
  local width, height = gallery.Size()
  local s = Gestures.Session(width, height)
  local function at(x, y) return Vec2(x * width / 640, y * height / 400) end
  local ids = {
    osc = s:MakeNode("Osc", at(110, 330)),
    filter = s:MakeNode("Filter", at(330, 320)),
    env = s:MakeNode("ADSR", at(520, 250)),
    noise = s:MakeNode("Noise", at(110, 130)),
    mult = s:MakeNode("Mult", at(330, 120)),
  }
  s:Wire(ids.filter, "out", ids.env, "in")
  return s, ids, at
end
