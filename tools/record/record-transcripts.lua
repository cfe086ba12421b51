-- Records the editor self-check's transcripts ("testAutomation") with the
-- editor scripts of the resources folder: each session drives a fresh
-- Editor with the events the window sends (tools/record/Gestures.lua),
-- ticking between them, and ends with the editor at rest. Its transcript is
-- copied before the Editor goes, replayed into a fresh Editor, and the
-- replay's scene graph becomes the baseline.
--
--   velbrin-lua --test-units --resources DIR record-transcripts.lua OUT
--
-- writes OUT/Transcript-SynthNodes.txt, OUT/Transcript-Subtractive.txt and
-- their -scene.dot baselines. It stops with an error, writing nothing more,
-- when a gesture does not do what it should, the replay's document or scene
-- differs from the live session's, or one more tick would change the scene.
-- bin/velbrin-record-transcripts runs it and then the self-check.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
local Gestures = dofile(here .. "/Gestures.lua")
local out = arg[1] or error("usage: record-transcripts.lua OUT")

-- The port counts of a registered type, for laying nodes out.
local probe = NewAudioPatch()
local function rows(name)
  local ok, node = pcall(probe.NewNode, probe, name)
  if not ok or not node then return 1 end
  return math.max(#node:GetInputNames(), #node:GetOutputNames(), 1)
end

-- Places nodes top to bottom in columns: the next free title point for a
-- node of that many port rows.
local function Columns(left, top, bottom, width)
  local c = {x = left, y = top}
  function c:Next(portRows)
    local height = 50 + 16 * portRows
    if self.y - height < bottom then
      self.x, self.y = self.x + width, top
    end
    local p = Vec2(self.x, self.y)
    self.y = self.y - height - 24
    return p
  end
  return c
end

-- ---- Sessions ----

local sessions = {}

-- A node of every kind the set offers, moved, given typed values and wired
-- by drags; an expression and a hosted unit; undo and redo.
sessions["Transcript-SynthNodes"] = function()
  local s = Gestures.Session(1800, 1200)
  local columns = Columns(90, 1160, 30, 190)
  local ids = {}
  for _, name in ipairs(GetNodeNames()) do
    ids[name] = s:MakeNode(name, columns:Next(rows(name)))
  end
  ids.Input = s:MakeNode("Input", columns:Next(1))
  ids.Output = s:MakeNode("Output", columns:Next(1))
  ids.Expr = s:MakeNodeByControlClick("= in * 0.5", columns:Next(1))
  ids.Sub = s:MakeNode("Sub-patch", columns:Next(1))
  ids.Unit = s:MakeNode("Plug-in", columns:Next(2), "Velbrin Test: Gain")

  -- Moves by the title.
  for _, name in ipairs({"Osc", "Filter", "Delay", "Mult"}) do s:MoveNode(ids[name], 14, -9) end

  -- Values typed into the sheet a double-click opens.
  s:TypeValue(ids.Osc, "amplitude", "0.25")
  s:TypeValue(ids.Osc, "semitones", "-12")
  s:TypeValue(ids.Filter, "frequency", "880")
  s:TypeValue(ids.Filter, "resonance", "0.7")
  s:TypeValue(ids.Delay, "time", "0.3")
  s:EditFormula(ids.Expr, "in * 0.5 + sin(t)")
  s:TypeValue(ids.Expr, "t", "1.5")

  -- Cables dragged from outputs to inputs.
  s:Wire(ids.Input, "in", ids.Expr, "in")
  s:Wire(ids.Expr, "output", ids.Osc, "amplitude")
  s:Wire(ids.Osc, "out", ids.Filter, "in")
  s:Wire(ids.Filter, "out", ids.Delay, "in")
  s:Wire(ids.Delay, "out", ids.Unit, "Input 0")
  s:Wire(ids.Unit, "Output 0", ids.Mult, "a")
  s:Wire(ids.Noise, "out", ids.Mult, "b")
  s:Wire(ids.Mult, "product", ids.Output, "out")

  -- The last cable and move undone, then redone.
  s.editor:Undo()
  s:Ticks(3)
  s.editor:Undo()
  s:Ticks(3)
  s.editor:Redo()
  s:Ticks(3)
  s.editor:Redo()
  s:Ticks(20)
  return s
end

-- A playable voice, a sub-patch entered and left, copy and paste, zoom and
-- pan, and a theme change.
sessions["Transcript-Subtractive"] = function()
  local s = Gestures.Session(1024, 700)
  local note = s:MakeNode("MidiNote", Vec2(110, 520))
  local osc = s:MakeNode("Osc", Vec2(300, 560))
  local filter = s:MakeNode("Filter", Vec2(500, 540))
  local env = s:MakeNode("ADSR", Vec2(700, 560))
  local output = s:MakeNode("Output", Vec2(900, 520))
  s:Wire(note, "pitch", osc, "pitch")
  s:Wire(note, "velocity", env, "velocity")
  s:Wire(osc, "out", filter, "in")
  s:Wire(filter, "out", env, "in")
  s:Wire(env, "out", output, "out")
  s:TypeValue(osc, "waveform", "1")
  s:TypeValue(filter, "frequency", "1200")
  s:TypeValue(filter, "resonance", "0.6")
  s:TypeValue(env, "a", "0.01")
  s:TypeValue(env, "r", "0.4")
  s:MoveNode(filter, 10, -30)

  -- A sub-patch: in, through, out; entered by a double-click on its title
  -- and left with the exit key.
  local sub = s:MakeNode("Sub-patch", Vec2(300, 250))
  s:EnterSubPatch(sub)
  local inner = {
    s:MakeNode("Input", Vec2(200, 400)),
    s:MakeNode("LowPass", Vec2(450, 400)),
    s:MakeNode("Output", Vec2(700, 400)),
  }
  s:Wire(inner[1], "in", inner[2], "in")
  s:Wire(inner[2], "out", inner[3], "out")
  s:TypeValue(inner[2], "alpha", "0.2")
  s:LeaveSubPatch()
  s:Ticks(10)

  -- The filter and the envelope (Shift adds) copied with their cable,
  -- pasted, and the copies dragged clear of the originals.
  s:SelectNode(filter)
  s:SelectNode(env, 1)
  s.editor:Copy()
  local before = s:NodeIds()
  s.editor:Paste()
  s:Ticks(6)
  local pasted = s:Added(before)
  if #pasted ~= 2 then error("the paste added " .. #pasted .. " nodes") end
  s:MoveNode(pasted[1], 0, -260)

  -- Zoom about the pointer, then pan by a Command-drag on empty space.
  s:ZoomAt(Vec2(520, 380), 2)
  s:ZoomAt(Vec2(520, 380), -1)
  s:Pan(Vec2(980, 60), Vec2(940, 90))
  s.editor:SetTheme("Daylight")
  s:Ticks(30)
  return s
end

-- ---- Recording ----

local order = {"Transcript-SynthNodes", "Transcript-Subtractive"}
for _, name in ipairs(order) do
  local session = sessions[name]()
  local transcript, saved, scene = session:Finish()
  local replaySaved, replayScene, atRest = Gestures.Replay(transcript, true)
  if replaySaved ~= saved then error(name .. ": the replay saves other bytes than the session") end
  if replayScene ~= scene then error(name .. ": the replay's scene differs from the session's") end
  if not atRest then error(name .. ": one more tick changes the replayed scene") end
  Gestures.WriteFile(out .. "/" .. name .. ".txt", transcript)
  Gestures.WriteFile(out .. "/" .. name .. "-scene.dot", replayScene)
  print(string.format("%s: %d transcript lines, %d scene lines", name,
                      select(2, transcript:gsub("\n", "")), select(2, replayScene:gsub("\n", ""))))
end
