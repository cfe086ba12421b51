-- What a script cannot do to the process: handles whose objects are gone,
-- indices a patch lacks, unbalanced voice pops, voices out of range, cables
-- between patches, values that are not finite numbers within single
-- precision, and sub-patches nested too deep are Lua errors; a test block
-- through a mixer works.

local function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error")
  return tostring(err)
end

-- Handles that outlive their patch: every entry taking one raises, whether
-- the handle is the object or an argument; Alive answers false.
do
  local patch = NewAudioPatch()
  local node = patch:NewNode("Add")
  local input, output = node:GetInput("a"), node:GetOutput("out")
  local inNode = patch:NewInput("x", 0)
  local otherPatch = NewAudioPatch()
  local other = otherPatch:NewNode("Thru")
  local live = other:GetInput("in")
  patch = nil
  collectgarbage()
  collectgarbage()
  local cases = {
    {node, "GetInputNames"}, {node, "GetOutputNames"}, {node, "GetInput", "a"},
    {node, "GetOutput", "out"}, {node, "TestProcess"}, {node, "GetHelpString"},
    {input, "SetFallback", 1}, {input, "SetFallbackSmoothed", 1}, {input, "GetValue"},
    {input, "GetName"}, {input, "Connect", output}, {input, "Disconnect"},
    {output, "GetRMS"}, {output, "GetValue"}, {output, "GetName"}, {output, "GetRMSForVoice", 0},
    {inNode, "SetChannel", 1}, {inNode, "SetName", "y"}, {inNode, "GetInputNames"},
    {live, "Connect", output},  -- a dead argument, not a dead self
  }
  for _, case in ipairs(cases) do
    local object, method = case[1], case[2]
    local err = fails(object[method], object, select(3, unpack(case)))
    assert(err:find("object is gone"), method .. ": " .. err)
  end
  for _, object in ipairs({node, input, output, inNode}) do assert(object:Alive() == false) end
  assert(live:Alive())
end

-- A patch's input and output nodes by index: only the indices it has.
do
  local patch = NewAudioPatch()
  for _, getter in ipairs({"GetInput", "GetOutput"}) do
    assert(fails(patch[getter], patch, 0):find("index 0 out of range %(the AudioPatch has none%)"))
  end
  patch:NewInput("a", 0)
  patch:NewInput("b", 1)
  patch:NewOutput("c", 0)
  assert(patch:GetInput(1):Alive() and patch:GetOutput(0):Alive())
  for _, case in ipairs({{"GetInput", 2, "0 to 1"}, {"GetInput", -1, "0 to 1"},
                         {"GetOutput", 1, "0 to 0"}, {"GetInput", 2 ^ 40, "0 to 1"},
                         {"GetOutput", 0 / 0, "does not fit"}, {"GetInput", "x", "number expected"}}) do
    local err = fails(patch[case[1]], patch, case[2])
    assert(err:find(case[3], 1, true), case[1] .. " " .. tostring(case[2]) .. ": " .. err)
  end
end

-- Voices: a pop needs a push before it, and voice numbers stay in 0 to 65535.
do
  assert(fails(AudioVoicePop):find("no voice was pushed"))
  assert(fails(AudioVoicePop):find("no voice was pushed"))
  for _, voice in ipairs({-1, 65536, 2 ^ 31, 2 ^ 40, 0 / 0, math.huge}) do
    local err = fails(AudioVoicePush, voice)
    assert(err:find("outside 0 to 65535") or err:find("does not fit"), tostring(voice) .. ": " .. err)
  end
  local output = NewAudioPatch():NewNode("Sin"):GetOutput("out")
  for _, read in ipairs({output.GetValueForVoice, output.GetRMSForVoice}) do
    assert(fails(read, output, 65536):find("outside 0 to 65535"))
    assert(fails(read, output, -1):find("outside 0 to 65535"))
    assert(read(output, 65535) == 0)
  end
  AudioVoicePush(65535)
  AudioVoicePush(0)
  AudioVoicePop()
  AudioVoicePop()
  assert(fails(AudioVoicePop):find("no voice was pushed"))
  local patch = NewAudioPatch()
  patch:NewNode("Sin")
  patch:TestProcess()  -- the thread still has its voice
end

-- A test block through a mixer of voices gives what a block gives: one
-- voice mixed down is itself.
do
  local patch = NewAudioPatch()
  local mixer = patch:NewNode("PolyToMono")
  mixer:GetInput("in"):SetFallback(0.25)
  patch:TestProcess()
  assert(mixer:GetOutput("out"):GetValue() == 0.25)
  mixer:GetInput("in"):SetFallback(-0.5)
  mixer:TestProcess()
  assert(mixer:GetOutput("out"):GetValue() == -0.5)
end

-- Cables stay inside their patch.
do
  local a, b = NewAudioPatch(), NewAudioPatch()
  local sink, source = a:NewNode("Thru"), b:NewNode("Sin")
  assert(fails(sink:GetInput("in").Connect, sink:GetInput("in"), source:GetOutput("out"))
           :find("belongs to another patch"))
  local near = a:NewNode("Sin")
  sink:GetInput("in"):Connect(near:GetOutput("out"))
  sink:GetInput("in"):Disconnect()
end

-- A fallback, immediate or a glide's target, and a curve's knot are
-- finite numbers within single precision, as a saved patch's values are:
-- a number that rounds to an infinity as a float, from 3.4028235677973366e38
-- on (halfway to 2^128, a tie that rounds to the infinity), would silence
-- what it plays into. Nothing changes on a refusal; the largest float itself
-- is taken, and so is every number below the bound, as the largest float.
do
  local input = NewAudioPatch():NewNode("Thru"):GetInput("in")
  local largest = 3.4028234663852886e38
  local spline = AudioSpline()
  for _, value in ipairs({0 / 0, math.huge, -math.huge, 1e300, 3.5e38, -1e39, 3.4028236e38, -3.4028236e38,
                          3.4028235677973366e38, -3.4028235677973366e38}) do
    for _, set in ipairs({"SetFallback", "SetFallbackSmoothed"}) do
      assert(fails(input[set], input, value):find(set .. ": the value must be a finite number within single precision",
                                                   1, true))
      assert(input:GetValue() == 0, set)
    end
    assert(fails(spline.Insert, spline, value, 1):find("must be a finite number within single precision"))
    assert(fails(spline.Insert, spline, 1, value):find("must be a finite number within single precision"))
    assert(spline:GetKnotCount() == 0)
  end
  input:SetFallbackSmoothed(0.5)
  input:SetFallback(-largest)
  assert(input:GetValue() == -largest)
  input:SetFallback(3.4e38)
  assert(input:GetValue() > 3.39e38 and input:GetValue() < largest)
  spline:Insert(largest, -largest)
  assert(spline:GetKnot(0).x == largest and spline:GetKnot(0).y == -largest)
  -- The largest float as tools print it, a longer form, a double above the
  -- largest float and the double just below the bound: each the largest
  -- float, either way.
  for _, value in ipairs({3.4028235e38, 3.40282347e38, 3.402823466385289e38, 3.4028235677973362e38}) do
    for _, sign in ipairs({1, -1}) do
      local v, want = sign * value, sign * largest
      for _, set in ipairs({"SetFallback", "SetFallbackSmoothed"}) do
        input[set](input, v)
        assert(input:GetValue() == want, set .. " " .. v)
      end
      local knots = AudioSpline()
      knots:Insert(v, -v)
      assert(knots:GetKnot(0).x == want and knots:GetKnot(0).y == -want, "AudioSpline:Insert " .. v)
    end
  end
end

-- Sub-patches nest at most 64 levels, built downwards or upwards, and
-- building up to the limit stays quick: about as quick as making as many
-- sub-patch nodes one level deep, timed beside it (processor time, so that
-- a busy machine slows both alike).
do
  local function seconds(f)
    local started = os.clock()
    f()
    return os.clock() - started
  end
  local function flat()
    for _ = 1, 2 * 63 do NewAudioPatch():NewPatchNode(NewAudioPatch()) end
    local wide = NewAudioPatch()
    for _ = 1, 200 do wide:NewPatchNode(NewAudioPatch()) end
  end
  local baseline = seconds(flat)
  local started = os.clock()
  local top = NewAudioPatch()
  local last = top
  for _ = 2, 64 do
    local inner = NewAudioPatch()
    assert(last:NewPatchNode(inner))
    last = inner
  end
  assert(fails(last.NewPatchNode, last, NewAudioPatch()):find("more than 64 levels"))
  local above = NewAudioPatch()
  assert(fails(above.NewPatchNode, above, top):find("more than 64 levels"))
  -- From the bottom up: each new patch runs the chain so far.
  local chain = NewAudioPatch()
  for _ = 2, 64 do
    local outer = NewAudioPatch()
    outer:NewPatchNode(chain)
    chain = outer
  end
  assert(fails(NewAudioPatch().NewPatchNode, NewAudioPatch(), chain):find("more than 64 levels"))
  -- A wide patch is not a deep one.
  local wide = NewAudioPatch()
  for _ = 1, 200 do wide:NewPatchNode(NewAudioPatch()) end
  local nested = os.clock() - started
  -- Slow, it seems: held against the flat ones timed again, should the
  -- machine have been busier meanwhile.
  if nested >= 4 * baseline then baseline = math.max(baseline, seconds(flat)) end
  assert(nested < 4 * baseline,
         string.format("nesting checks are slow: %.2f s, one level deep %.2f s", nested, baseline))
end

-- A sub-patch whose running node is gone runs by itself without reaching
-- the node's ports (their buffers are lent for one run only).
do
  local sub = NewAudioPatch()
  local input, output = sub:NewInput("x", 0), sub:NewOutput("y", 0)
  output:GetInput("out"):Connect(input:GetOutput("in"))
  local outer = NewAudioPatch()
  outer:NewPatchNode(sub):GetInput("x"):SetFallback(0.5)
  outer:TestProcess()
  outer = nil
  collectgarbage()
  collectgarbage()
  sub:TestProcess()
  sub:TestProcess()
end
