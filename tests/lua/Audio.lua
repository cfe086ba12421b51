-- The engine from scripts: a patch built by node names, its ports, values,
-- tempo and what happens to node values when the patch goes.

local names = GetNodeNames()
local seen = {}
for i, name in ipairs(names) do
  if i > 1 then assert(names[i - 1] < name, name) end
  seen[name] = true
end
assert(seen["Thru"] and seen["PolyToMono"])

assert(GetBPM() == 120)
SetBPM(90.5)
assert(GetBPM() == 90.5)

local patch = NewAudioPatch()
assert(patch:Alive())
local input = patch:NewInput("Input", 0)
local output = patch:NewOutput("Output", 0)
assert(patch:GetInputCount() == 1 and patch:GetOutputCount() == 1)
local thru = patch:NewNode("Thru")
assert(thru:Alive())
assert(patch:NewNode("NoSuchNode") == nil)

local names = thru:GetInputNames()
assert(#names == 1 and names[1] == "in")
assert(thru:GetOutputNames()[1] == "out")
local missing = thru:GetInput("nope")
assert(not missing:Alive() and thru:Alive())

local tin = thru:GetInput("in")
tin:SetFallbackSmoothed(0.25)
assert(tin:GetValue() == 0.25)
tin:SetFallback(0.5)
assert(tin:GetValue() == 0.5)
assert(tin:GetName() == "in")

output:GetInput("out"):Connect(thru:GetOutput("out"))
patch:TestProcess()
assert(not thru:IsPolyphonic())

tin:Connect(input:GetOutput("in"))
local dot = patch:PrintDot()
assert(dot:find("node_0:in %-> node_2:in:w;"), dot)
tin:Disconnect()
assert(not patch:PrintDot():find("node_0:in %-> node_2:in:w;"))

patch:RemoveNode(thru)
assert(thru:Alive())
assert(patch:GetInputCount() == 1)
input:SetName("Renamed")
input:SetChannel(1)

local port = thru:GetOutput("out")
patch = nil
collectgarbage()
collectgarbage()
assert(not thru:Alive())
assert(not input:Alive())
assert(not port:Alive())
print("Audio.lua done")
