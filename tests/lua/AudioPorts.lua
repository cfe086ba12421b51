-- Port values as scripts read them: numbers cross as single precision, a
-- test pass shows the values set just before it, a connected input reads
-- its output, the voice globals move only the reading voice, and node
-- methods answer from the node's own type.

local patch = NewAudioPatch()
local add = patch:NewNode("Add")
local a = add:GetInput("a")
a:SetFallback(0.1)
assert(a:GetValue() == 0.10000000149011612, a:GetValue())
add:GetInput("b"):SetFallback(2)

local thru = patch:NewNode("Thru")
local tin = thru:GetInput("in")
tin:Connect(add:GetOutput("sum"))
patch:TestProcess()
local sum = add:GetOutput("sum")
assert(sum:GetValue() == 2.0999999046325684, sum:GetValue())
assert(tin:GetValue() == sum:GetValue())
assert(thru:GetOutput("out"):GetValue() == sum:GetValue())
assert(sum:GetRMS() == sum:GetValue())
assert(sum:GetActiveVoices() == 1 and not sum:IsPolyphonic())

-- A node's own single pass sees fallbacks set just before it.
local mult = patch:NewNode("Mult")
mult:GetInput("a"):SetFallback(3)
mult:GetInput("b"):SetFallback(4)
mult:TestProcess()
assert(mult:GetOutput("product"):GetValue() == 12)

-- A monophonic output reads the same from every voice.
AudioVoicePush(3)
assert(sum:GetValue() == 2.0999999046325684)
AudioVoicePop()
assert(sum:GetValueForVoice(5) == sum:GetValue())
assert(sum:GetRMSForVoice(5) == sum:GetRMS())

assert(patch:NewNode("PolyToMono"):GetHelpString() ==
       "Mixes a polyphonic signal down to a monophonic one.")
assert(add:GetHelpString() == "")
assert(type(add:GetProcessTime()) == "number")

-- Wrong argument types are script errors, not crashes.
assert(not pcall(tin.Connect, tin, add))
assert(not pcall(a.SetFallback, a, "loud"))
print("AudioPorts.lua done")
