-- Shader rectangles: three fragment texts on squares of several sizes, one
-- rotated, one partly under a node body drawn nearer (larger z).
dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/common.lua")

local root = NewGroup()
-- A body inserted first but nearer: drawn over the rings.
local body = gallery.Body(140, 60, 10, gallery.colors.body, gallery.colors.edge)
body:SetTranslate(Vec3(-20, 110, 1))
root:Insert(body)
root:Insert(gallery.ShaderRect(gallery.shaders.gradient, -300, -160, 180, 320))
local rings = gallery.ShaderRect(gallery.shaders.rings, -60, -100, 200, 200)
root:Insert(rings)
local checks = gallery.ShaderRect(gallery.shaders.checks, 220, -40, 100, 100)
checks:SetRotateZ(0.4)
root:Insert(checks)


gallery.Show(root)
