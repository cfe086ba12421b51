-- The "Sample" node and ReadAiff from scripts: the node's class and its
-- loads, reading a file whole, and script mistakes as Lua errors.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

local function u16(n) return string.char(math.floor(n / 256) % 256, n % 256) end
local function u32(n) return u16(math.floor(n / 65536) % 65536) .. u16(n % 65536) end

-- A plain AIFF file of 16-bit samples (given as unsigned 16-bit values).
local function aiff(channels, values)
  local data = {}
  for i, v in ipairs(values) do data[i] = u16(v) end
  data = table.concat(data)
  local rate = u16(0x400E) .. u16(0xAC44) .. string.rep("\0", 6)  -- 44100
  local comm = "COMM" .. u32(18) .. u16(channels) .. u32(#values / channels) .. u16(16) .. rate
  local ssnd = "SSND" .. u32(8 + #data) .. u32(0) .. u32(0) .. data
  local body = "AIFF" .. comm .. ssnd
  return "FORM" .. u32(#body) .. body
end

local function write(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
end

-- ReadAiff: interleaved values and the channel count; a failure gives an
-- empty table, 0 and the message.
write("stereo.aiff", aiff(2, {0x4000, 0xC000, 0x2000, 0}))
local samples, channels = ReadAiff("stereo.aiff")
assert(channels == 2 and #samples == 4)
assert(samples[1] == 0.5 and samples[2] == -0.5 and samples[3] == 0.25 and samples[4] == 0)
local none, zero, message = ReadAiff("missing.aiff")
assert(#none == 0 and zero == 0 and message == "Failed to open missing.aiff")
write("garbage.aiff", "FORMxxxxAIFFnothing here")
none, zero, message = ReadAiff("garbage.aiff")
assert(#none == 0 and zero == 0 and message == "Failed to read AIFF header")

-- The node: an AudioNode with a trigger input and an output.
local patch = NewAudioPatch()
local node = NewAudioSampleNode(patch)
assert(node:Alive())
assert(node:GetInputNames()[1] == "trigger" and node:GetOutputNames()[1] == "out")
assert(patch:NewNode("Sample"):GetOutputNames()[1] == "out")

-- A loaded sample waits for a rising edge (TestProcess runs one frame).
node:LoadSample(samples)
node:TestProcess()
assert(node:GetOutput("out"):GetValue() == 0)
node:GetInput("trigger"):SetFallback(1)
node:TestProcess()
assert(node:GetOutput("out"):GetValue() == 0.5)
node:TestProcess()
assert(node:GetOutput("out"):GetValue() == -0.5)
node:LoadFile("stereo.aiff")  -- read on the node's thread

-- Script mistakes.
for _, bad in ipairs({5, "text", false, node}) do
  assert(fails(node.LoadSample, node, bad):find("a table of numbers expected"))
end
assert(fails(node.LoadSample, node):find("a table of numbers expected"))
assert(fails(node.LoadSample, node, {1, "2", 3}):find("element 2 is not a number"))
assert(fails(node.LoadSample, node, {1, {}, 3}):find("element 2 is not a number"))
fails(node.LoadFile, node, nil)
fails(node.LoadFile, node, {})
fails(node.LoadSample, patch, {1})
fails(ReadAiff, nil)
fails(ReadAiff, {})
fails(NewAudioSampleNode, "patch")
fails(NewAudioSampleNode, node)

-- A node that is gone is a Lua error, not the end of the process.
patch = nil
collectgarbage()
collectgarbage()
assert(not node:Alive())
assert(fails(node.LoadSample, node, {1}):find("gone"))
assert(fails(node.LoadFile, node, "stereo.aiff"):find("gone"))
print("SampleNode.lua: ok")
