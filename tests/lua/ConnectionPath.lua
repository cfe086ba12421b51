-- The patch cable's script class "ConnectionPath" (base "Path") and the
-- global NewConnectionPath.

local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  assert(tostring(message):find(pattern, 1, true), message)
end

local registry = debug.getregistry()
assert(getmetatable(registry.ConnectionPath) == registry.Path)
assert(registry.ConnectionPath.__persist() == __ReturnNil)

-- Two nodes, a port in each; the far end is (-90, 40) from the input port.
local inNode, outNode, input, output = NewGroup(), NewGroup(), NewPath(), NewPath()
inNode:SetTranslate2(Vec2(200, 0)); outNode:SetTranslate2(Vec2(110, 40))
inNode:Insert(input); outNode:Insert(output)

local cable = NewConnectionPath()
assert(getmetatable(cable) == registry.ConnectionPath)
cable:SetInputDrawable(input); cable:SetOutputDrawable(output)
cable:SetInputNodeDrawable(inNode); cable:SetOutputNodeDrawable(outNode)
cable:SetMinColor(Color(0.25, 0.5, 0.75)); cable:SetMaxColor(Color(1, 1, 1))
cable:Update()
assert(cable:GetBounds().min.x > cable:GetBounds().max.x, "inactive: nothing")
cable:SetActive(true)
cable:Update()
assert(cable:GetStrokeColor() == Color(0.25, 0.5, 0.75))
assert(cable:GetStrokeWidth() == 2)
local box = cable:GetBounds()
assert(box.min.x == -90 and box.min.y == 0 and box.max.x == 0 and box.max.y == 40, tostring(box.min))

-- Path and Drawable methods work on it; a version holds while it rests.
cable:SetDebugName("cable 1.out -> 2.in")
assert(cable:GetDebugName() == "cable 1.out -> 2.in")
local dot = inNode:GetDot()
cable:Update()
assert(inNode:GetDot() == dot)

-- The level of a real output: a node passing a steady 0.5 has level 0.5,
-- half way between the colours.
local patch = NewAudioPatch()
local thru = patch:NewNode("Thru")
thru:GetInput("in"):SetFallback(0.5)
patch:TestProcess()
cable:SetAudioOutput(thru:GetOutput("out"))
cable:Update()
assert(cable:GetStrokeColor() == Color(0.625, 0.75, 0.875), tostring(cable:GetStrokeColor()))
cable:ClearAudioOutput()

-- Wrong arguments are Lua errors and leave the cable as it was.
fails("Bad argument", cable.SetInputDrawable, cable, nil)
fails("Bad argument", cable.SetInputDrawable, cable, 3)
fails("Bad argument", cable.SetOutputNodeDrawable, cable, Vec2(0, 0))
fails("Bad argument", cable.SetAudioOutput, cable, NewPath())
fails("Bad argument", cable.SetAudioOutput, cable)
fails("Bad argument", cable.SetMinColor, cable, "red")
fails("Bad argument", cable.SetMaxColor, cable)
fails("Bad argument", cable.Update, NewPath())
fails("Bad argument", cable.Update, 1)
fails("Bad argument", cable.SetActive, inNode, true)
assert(cable:GetBounds().min.x == -90)

-- A drawable collected by a script is a dead value: an error, not a crash.
local gone = NewPath()
getmetatable(gone).__gc(gone)
fails("", cable.SetOutputDrawable, cable, gone)
getmetatable(cable).__gc(cable)
fails("", cable.Update, cable)
