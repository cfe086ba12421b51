-- The scope node "Waveform": its script class and global.

local function fails(f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(message)
end

local registry = debug.getregistry()
assert(getmetatable(registry.AudioWaveformNode) == registry.AudioNode)
assert(registry.AudioWaveformNode.__persist() == __ReturnNil)
local names = GetNodeNames()
local found = false
for _, name in ipairs(names) do found = found or name == "Waveform" end
assert(found)

local patch = NewAudioPatch()
local node = NewAudioWaveformNode(patch)
assert(node:Alive())
assert(node:GetInputNames()[1] == "in" and #node:GetOutputNames() == 0)
assert(patch:NewNode("Waveform"):GetInputNames()[1] == "in")
node:GetInput("in"):SetFallback(0.5)
node:TestProcess()
node:SetWidth(200)
node:SetHeight(-3.5)

-- The picture: one group, made at the first call, holding two paths.
node:UpdateDrawable()  -- nothing to update yet
local drawable = node:GetDrawable()
assert(getmetatable(drawable) == registry.Drawable)
assert(node:GetDrawable():GetIdentity() == drawable:GetIdentity())
local root = NewGroup()
root:Insert(drawable)
for _ = 1, 3 do
  node:TestProcess()
  node:UpdateDrawable()
end
root:Commit()

-- Script mistakes.
assert(fails(node.SetWidth, node, 0 / 0):find("a finite size expected"))
assert(fails(node.SetHeight, node, 1 / 0):find("a finite size expected"))
assert(fails(node.SetHeight, node, 1e300):find("a finite size expected"))
fails(node.SetWidth, node, "wide")
fails(node.SetWidth, node)
fails(node.SetWidth, patch, 1)
fails(NewAudioWaveformNode, "patch")
fails(NewAudioWaveformNode, node)
fails(NewAudioWaveformNode)

-- A node that is gone is a Lua error, not the end of the process.
patch = nil
collectgarbage()
collectgarbage()
assert(not node:Alive())
assert(fails(node.SetWidth, node, 1):find("gone"))
assert(fails(node.GetDrawable, node):find("gone"))
assert(fails(node.UpdateDrawable, node):find("gone"))
root:Commit()  -- the picture outlives its node
