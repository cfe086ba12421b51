-- The scene graph's script classes "Drawable" and "Group".

local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(tostring(message):find(pattern, 1, true), message)
end

local registry = debug.getregistry()
assert(getmetatable(registry.Group) == registry.Drawable)
assert(registry.Drawable.__persist(g) == __ReturnNil)  -- values persist as nil

-- Counting: one more per drawable made, back down after collection.
collectgarbage()
local before = GetDrawableCount()
do
  local g = NewGroup()
  local inner = NewGroup()
  g:Insert(inner)
  assert(GetDrawableCount() == before + 2)
  inner = nil
  collectgarbage()
  assert(GetDrawableCount() == before + 2)  -- the group still holds it
  g = nil
end
collectgarbage()
assert(GetDrawableCount() == before, GetDrawableCount())

-- Transform and effect setters, the debug name, the dot text.
local g = NewGroup()
g:SetTranslate(Vec3(1, 1, 5))
g:SetTranslate2(Vec2(2, 3))
assert(g:GetTranslate() == Vec3(2, 3, 0))
g:SetTranslate(Vec3(1, 1, 5))
g:Translate2(Vec2(2, 3))
assert(g:GetTranslate() == Vec3(3, 4, 5))
g:SetGlow(0.5); g:SetBlur(2); g:SetShadow(3)
assert(g:GetGlow() == 0.5 and g:GetBlur() == 2 and g:GetShadow() == 3)
assert(g:GetDebugName() == "Untitled Group")
g:SetDebugName("root")
local child = NewGroup()
child:SetDebugName("child")
g:Insert(child)
assert(g:GetDot() == 'digraph scene {\n  drawable_0 [label="root"];\n  drawable_1 [label="child"];\n' ..
                     '  drawable_0 -> drawable_1;\n}\n', g:GetDot())
g:SetRotateZ(math.pi / 2); g:SetRotate(Quaternion(1, Vec3(0, 0, 0)))
g:SetScale(Vec3(1, 1, 1)); g:Scale1(2); g:SetUniformScale(1); g:SetOpacity(0.5)
local huge = 3.4028234663852886e+38
for _, box in ipairs({g:GetBounds(), g:GetUntransformedBounds()}) do
  assert(box.min == Vec3(huge, huge, huge) and box.max == Vec3(-huge, -huge, -huge))
end
g:SetTextureCacheHint(1); g:SetTextureCacheHint(nil); g:SetTextureCacheHint()
g:Commit()

-- A miss gives an empty Drawable; only Alive and GetIdentity work on it.
local hit, t = g:RayCast(Ray(Vec3(0, 0, -1), Vec3(0, 0, 1)))
assert(getmetatable(hit) == registry.Drawable)
assert(hit:Alive() == false and type(t) == "number")
assert(type(hit:GetIdentity()) == "userdata" and tostring(hit:GetIdentity()):find("NULL"))
assert(g:RayIntersects(Ray(Vec3(0, 0, -1), Vec3(0, 0, 1))) == false)
fails("Drawable object is gone", hit.SetOpacity, hit, 1)
fails("Drawable object is gone", hit.GetDot, hit)
fails("the Drawable is empty", hit.RayCast, hit, Ray(Vec3(0, 0, 0), Vec3(0, 0, 1)))
fails("the Drawable is empty", g.Insert, g, hit)
fails("the Drawable is empty", g.Remove, g, hit)

-- Identity: the same drawable through two values.
assert(g:GetIdentity() ~= child:GetIdentity())
local keys = {}
keys[child:GetIdentity()] = "child"
assert(keys[child:GetIdentity()] == "child")

-- A group never holds itself or an ancestor.
fails("would contain itself", g.Insert, g, g)
fails("would contain itself", child.Insert, child, g)
local grandchild = NewGroup()
child:Insert(grandchild)
fails("would contain itself", grandchild.Insert, grandchild, g)
assert(not g:GetDot():find("drawable_3"))

-- Removing and clearing.
child:Remove(grandchild)
child:Remove(grandchild)
g:Clear()
assert(g:GetDot() == 'digraph scene {\n  drawable_0 [label="root"];\n}\n')

-- Wrong arguments are script errors.
assert(not pcall(g.Insert, g, Vec3(0, 0, 0)))
assert(not pcall(g.Insert, g))
assert(not pcall(g.SetTranslate, g, 5))
assert(not pcall(g.SetOpacity, g, "x"))
assert(not pcall(g.Clear, Vec3(1, 2, 3)))
assert(not pcall(NewGroup().SetOpacity))

-- A Group value is accepted wherever a Drawable is.
local outer = NewGroup()
outer:Insert(g)
assert(outer:GetDot():find("root", 1, true))
