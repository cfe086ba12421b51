-- Texture cards: the picture named by the first argument (the gallery passes
-- the shader scene's picture) at scale 0.25, 0.5 with half opacity, and
-- rotated; a card whose file is missing draws nothing.
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")

local path = assert(arg[1], "usage: card.lua PICTURE.png")
local root = NewGroup()

local small = NewTextureCard(path)
assert(small:GetWidth() > 0, "the picture could not be read: " .. path)
small:SetTranslate2(Vec2(-300, 20))
small:SetUniformScale(0.25)
root:Insert(small)

local half = NewTextureCard(path)
half:SetTranslate2(Vec2(-100, -150))
half:SetUniformScale(0.5)
half:SetOpacity(0.5)
root:Insert(half)

local turned = NewTextureCard(path)
turned:SetTranslate2(Vec2(200, -60))
turned:SetUniformScale(0.3)
turned:SetRotateZ(0.3)
root:Insert(turned)

root:Insert(NewTextureCard(path .. ".missing"))
local frame = gallery.Body(170, 110, 6, Color(0.1, 0.1, 0.1), gallery.colors.edge)
frame:SetTranslate(Vec3(-305, 15, -1))  -- farther: behind the small card
root:Insert(frame)

gallery.Show(root)
