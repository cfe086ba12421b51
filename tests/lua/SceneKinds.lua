-- The script classes "Text", "TextureCard", "ShaderRect" and "SgAnimator".

local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(tostring(message):find(pattern, 1, true), message)
end

local registry = debug.getregistry()
for _, name in ipairs({"Text", "TextureCard", "ShaderRect"}) do
  assert(getmetatable(registry[name]) == registry.Drawable, name)
end
assert(getmetatable(registry.SgAnimator) == nil)
assert(registry.Text.__persist() == __ReturnNil and registry.SgAnimator.__persist() == __ReturnNil)

-- Text: a Drawable with a string, a colour and an alignment.
local text = NewText(Vec2(2, 3), "hello")
assert(text:GetString() == "hello")
assert(text:GetTranslate() == Vec3(2, 3, 0))
assert(text:GetDebugName() == "Untitled Text")
local left = text:GetUntransformedBounds()
assert(left.min.x == 0 and left.min.y == -3 and left.max.x > 0)
text:SetAlign("Right")
text:SetAlign("center")
text:SetAlign("")
text:SetColor(Color(1, 0.5, 0))
local centred = text:GetUntransformedBounds()
assert(centred.min == left.min and centred.max == left.max)  -- still left-aligned
text:SetAlign("Center")
text:SetAlign("Left")
text:SetAlign("Center")
text:SetString("hello!")
centred = text:GetUntransformedBounds()
assert(centred.min.x < 0 and math.abs(centred.min.x + centred.max.x) < 1e-4)
text:SetString("")
assert(text:GetString() == "")
local hit, t = text:RayCast(Ray(Vec3(2, 5, 4), Vec3(0, 0, -1)))
assert(hit:Alive() and hit:GetIdentity() == text:GetIdentity() and t == 4)
fails("bad argument", text.SetAlign, text, {})
fails("bad argument", text.SetString, text)
assert(not pcall(text.SetColor, text, Vec3(1, 0, 0)))
assert(not pcall(NewText, "hello"))
local group = NewGroup()
group:Insert(text)
group:Commit()

-- TextureCard: a card from a file that holds no picture is 0 x 0.
local card = NewTextureCard("no-such-picture.png")
assert(card:GetWidth() == 0 and card:GetHeight() == 0)
assert(card:GetDebugName() == "Untitled TextureCard")
assert(card:GetBackground() == false)
card:SetBackground(1)
assert(card:GetBackground() == true)
card:SetBackground(nil)
assert(card:GetBackground() == false)
card:SetBackground("yes")
assert(card:GetBackground() == true)
card:SetBackground(false)
assert(card:GetBackground() == false)
assert(not card:RayCast(Ray(Vec3(0, 0, 1), Vec3(0, 0, -1))):Alive())
fails("bad argument", NewTextureCard)
group:Insert(card)

-- ShaderRect: the unit square with a shader text.
local rect = NewShaderRect()
assert(rect:GetShaderText() == "")
rect:SetShaderText("void main() { gl_FragColor = vec4(1.0); }")
assert(rect:GetShaderText() == "void main() { gl_FragColor = vec4(1.0); }")
local unit = rect:GetUntransformedBounds()
assert(unit.min == Vec3(0, 0, 0) and unit.max == Vec3(1, 1, 1))
fails("bad argument", rect.SetShaderText, rect, nil)
group:Insert(rect)
group:Commit()

-- SgAnimator: steps toward the targets through the ordinary setters.
local animator = NewSgAnimator()
local moving = NewGroup()
animator:AnimateTranslation(moving, Vec3(1, 0, 0))
animator:AnimateTranslation2(text, Vec2(2, 13))
animator:AnimateOpacity(card, 0)
animator:UpdateAnimation()
assert(math.abs(moving:GetTranslate().x - 0.1) < 1e-6)
assert(math.abs(text:GetTranslate().y - 4) < 1e-5)
for _ = 1, 100 do animator:UpdateAnimation() end
assert(math.abs(moving:GetTranslate().x - 1) < 0.04)

-- An empty Drawable (a RayCast that hit nothing) is refused.
local miss = group:RayCast(Ray(Vec3(100, 100, 1), Vec3(1, 0, 0)))
assert(not miss:Alive())
fails("Drawable object is gone", animator.AnimateTranslation, animator, miss, Vec3(1, 0, 0))
fails("Drawable object is gone", animator.AnimateTranslation2, animator, miss, Vec2(1, 0))
fails("Drawable object is gone", animator.AnimateOpacity, animator, miss, 0.5)
animator:UpdateAnimation()
assert(not pcall(animator.AnimateOpacity, animator, moving, "x"))
assert(not pcall(animator.AnimateTranslation, animator, Vec3(1, 0, 0), moving))
assert(not pcall(animator.UpdateAnimation, moving))
assert(not pcall(moving.SetOpacity, animator, 1))

-- An animated drawable lives while the animator holds it.
collectgarbage()
local before = GetDrawableCount()
do
  local faded = NewGroup()
  animator:AnimateOpacity(faded, 0)
end
collectgarbage()
assert(GetDrawableCount() == before + 1)
for _ = 1, 100 do animator:UpdateAnimation() end
collectgarbage()
assert(GetDrawableCount() == before)

-- A collected animator's handle is gone for good.
local gone = NewSgAnimator()
registry.SgAnimator.__gc(gone)
fails("SgAnimator object is gone", gone.UpdateAnimation, gone)
