-- Replaying a session's transcript into a fresh Editor gives the document
-- and the scene the live session left: for each session of the table
-- (events as the window sends them, typed answers, commands, ticks between
-- them), the live editor's final Save bytes and PrintSceneGraph text equal
-- those after PlayTranscript, and so does the state the editor shows of
-- itself (its state graph). A third entry is text the session's transcript
-- must hold.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
local Gestures = dofile(here .. "/../../tools/record/Gestures.lua")

local sessions = {
  {"ticks only", function(s) s:Ticks(40) end},
  {"nodes, a cable, a typed value", function(s)
    local osc = s:MakeNode("Osc", Vec2(120, 300))
    local out = s:MakeNode("Output", Vec2(400, 280))
    s:Wire(osc, "out", out, "out")
    s:TypeValue(osc, "amplitude", "0.3")
    s:Ticks(25)
  end},
  {"moves, undone and redone with idle stretches", function(s)
    local a = s:MakeNode("Noise", Vec2(150, 200))
    local b = s:MakeNode("Filter", Vec2(350, 260))
    s:Wire(a, "out", b, "in")
    s:MoveNode(b, 40, -25)
    s:MoveNode(a, -10, 30)
    s.editor:Undo()
    s:Ticks(90)
    s.editor:Undo()
    s:Ticks(3)
    s.editor:Redo()
    s:Ticks(200)
  end},
  {"a sub-patch entered, edited and left", function(s)
    local sub = s:MakeNode("Sub-patch", Vec2(200, 250))
    s:EnterSubPatch(sub)
    local i = s:MakeNode("Input", Vec2(100, 300))
    local o = s:MakeNode("Output", Vec2(300, 300))
    s:Wire(i, "in", o, "out")
    s:LeaveSubPatch()
    s:MakeNode("Osc", Vec2(420, 200))
  end},
  {"copy, paste at the pointer, a theme change", function(s)
    local f = s:MakeNode("Filter", Vec2(200, 300))
    s:TypeValue(f, "resonance", "0.8")
    s:SelectNode(f)
    s.editor:Copy()
    s:Move(Vec2(420, 150))
    s.editor:Paste()
    s:Ticks(7)
    s.editor:SetTheme("Daylight")
    s:MakeNode("= x * 2", Vec2(120, 120))
  end},
  {"zoom and pan about the pointer", function(s)
    s:MakeNode("ADSR", Vec2(250, 300))
    s:ZoomAt(Vec2(300, 200), 2)
    s:Pan(Vec2(500, 40), Vec2(460, 90))
    s:ZoomAt(Vec2(100, 100), -3)
  end},
  {"stray input: releases, keys, wheels, drags on nothing", function(s)
    s:MakeNode("Mult", Vec2(300, 250))
    s:Release(Vec2(10, 10))
    s:Key(55)
    s:Key(48, 2)
    s:Wheel(0)
    s:Drag(Vec2(590, 20), Vec2(560, 60))
    s:Drag(Vec2(20, 20), Vec2(80, 90), 1)
    s:Press(Vec2(30, 380), 9, true)
    s:Release(Vec2(30, 380))
    s:Ticks(12)
  end},

  {"past the transcript's bound: it starts afresh from a saved copy between gestures", function(s)
    s.editor:SetTranscriptBound(1500)
    local osc = s:MakeNode("Osc", Vec2(120, 300))
    local out = s:MakeNode("Output", Vec2(400, 280))
    s:Wire(osc, "out", out, "out")
    s:MoveNode(out, 30, -20)
    s:TypeValue(osc, "amplitude", "0.3")
    s:Ticks(10)
  end, "\neditor = Editor.LoadSession("},
  -- With a bound of 0 the transcript starts afresh at every press, key and
  -- command: what comes after each fresh start needs what the session had
  -- before it.
  {"past the bound: undone back before the fresh starts", function(s)
    s.editor:SetTranscriptBound(0)
    local osc = s:MakeNode("Osc", Vec2(120, 300))
    local out = s:MakeNode("Output", Vec2(400, 280))
    s:Wire(osc, "out", out, "out")
    s.editor:Undo()
    s.editor:Undo()
    s:Ticks(5)
  end, "\neditor = Editor.LoadSession("},
  {"past the bound: a new id after a fresh start, redone across one", function(s)
    s.editor:SetTranscriptBound(0)
    s:MakeNode("Noise", Vec2(150, 200))
    s:MakeNode("Filter", Vec2(350, 260))
    s.editor:Undo()
    s:MakeNode("Osc", Vec2(420, 200))
    s.editor:Undo()
    s:Ticks(3)
    s.editor:Redo()
  end, "\neditor = Editor.LoadSession("},
  {"past the bound: in a sub-patch, a key at the pointer, a question answered after a fresh start", function(s)
    s.editor:SetTranscriptBound(0)
    local sub = s:MakeNode("Sub-patch", Vec2(200, 250))
    s:EnterSubPatch(sub)
    s:Move(Vec2(300, 200))
    s:RightPress(Vec2(120, 150))
    s:Key(49)
    s:Answer("Node type", "Mult")
  end, "\neditor = Editor.LoadSession("},
  {"past the bound: a key during a drag waits for the next press to start afresh", function(s)
    s.editor:SetTranscriptBound(0)
    local osc = s:MakeNode("Osc", Vec2(150, 200))
    local at = s:TitlePoint(osc)
    s:Drag(at, Vec2(at.x + 60, at.y - 40), nil, 6, true)
    s:Key(65)
    s:Release(Vec2(at.x + 60, at.y - 40))
    s:Ticks(4)
  end, "\neditor = Editor.LoadSession("},
}

for _, case in ipairs(sessions) do
  local name, run, holds = case[1], case[2], case[3]
  local s = Gestures.Session(640, 400)
  run(s)
  local transcript, saved, scene, states = s:Finish()
  if holds and not transcript:find(holds, 1, true) then
    error(name .. ": the transcript holds no '" .. holds .. "':\n" .. transcript)
  end
  local replaySaved, replayScene, _, replayStates = Gestures.Replay(transcript)
  if replaySaved ~= saved then
    error(name .. ": the replay saves\n" .. replaySaved .. "\nthe session saved\n" .. saved)
  end
  if replayScene ~= scene then
    error(name .. ": the replay's scene\n" .. replayScene .. "\nthe session's\n" .. scene)
  end
  if replayStates ~= states then
    error(name .. ": the replay's state\n" .. replayStates .. "\nthe session's\n" .. states)
  end
end

-- A session the scripts refuse is refused again, as a recorded Load is: the
-- replay goes on with the editor it had.
do
  local e = NewNativeEditor(nil, true)
  local path = "played-transcript.txt"  -- in the folder the test runs from
  Gestures.WriteFile(path, "editor = Editor.LoadSession(\"velbrin-session 2\\nstate current\\n\")\n" ..
                           "editor:AddNode(\"Osc\", Vec2(10, 10))\n")
  local ok, refused = e:PlayTranscript(path)
  os.remove(path)
  assert(ok, refused)
  assert(refused and refused:find("the recorded LoadSession was refused: cannot load the session: a state " ..
                                  "lacks its document, 'path' or 'selection'", 1, true), tostring(refused))
  assert(e:Save():find('"Osc"', 1, true))
  e:Close()
end

-- A replay that does not succeed leaves the editor as it was: on a named,
-- saved document with one more node added and not saved, a transcript that
-- fails after its first call into the scripts, or one stopped by a bound,
-- keeps the document, its name, its changed flag and its undo step.
do
  local e = Gestures.Session(640, 400).editor
  local s = Gestures.Attach(e)
  s:MakeNode("Osc", Vec2(150, 200))
  e:SetFileName("/music/mywork.velbrin")
  e:UpdateSavedState()
  local document = e:Save()
  s:MakeNode("Noise", Vec2(350, 260))
  local edited = e:Save()
  local path = "played-transcript.txt"  -- in the folder the test runs from
  for _, case in ipairs({
    {"editor:Update(1)\nlocal x = nosuch_global\n", "nosuch_global"},
    {"editor:Update(1)\nwhile true do end\n", "bound of"},
  }) do
    e:SetReplayLimits{instructions = 5000000, instructionsPerByte = 0}
    Gestures.WriteFile(path, case[1])
    local ok, why = e:PlayTranscript(path)
    assert(not ok and why:find(case[2], 1, true), tostring(why))
    assert(e:Save() == edited, case[1])
    assert(e:GetName() == "mywork.velbrin", e:GetName())
    assert(e:HasChanged(), "the edit is still unsaved")
  end
  os.remove(path)
  e:Undo()
  assert(e:Save() == document, "Undo takes the unsaved node back")
  e:Close()
end

-- A replay that starts while a gesture is under way (a drag not yet
-- released, a cable held in connection mode) starts from the editor as it
-- stood before the gesture's edit: on a named, saved document with one
-- more node added and not saved, the replay keeps the document, its name,
-- its changed flag and its undo step, and the release that comes after it
-- finds no gesture.
do
  local path = "played-transcript.txt"  -- in the folder the test runs from
  Gestures.WriteFile(path, "editor:Update(1)\n")
  for _, case in ipairs({
    {"a drag not yet released", function(s, id)
      local at = s:TitlePoint(id)
      local to = Vec2(at.x + 60, at.y - 40)
      s:Drag(at, to, nil, 6, true)
      return to
    end},
    {"a cable held in connection mode", function(s, id)
      s.editor:BeginConnectionMode()
      local at = s:PortPoint(id, "out")
      s:Move(at)
      s:Press(at)
      return at
    end},
  }) do
    local name, hold = case[1], case[2]
    local s = Gestures.Session(640, 400)
    local e = s.editor
    s:MakeNode("Noise", Vec2(350, 260))
    e:SetFileName("/music/mywork.velbrin")
    e:UpdateSavedState()
    local document = e:Save()
    local id = s:MakeNode("Osc", Vec2(150, 200))
    local edited = e:Save()
    local at = hold(s, id)
    local ok, why = e:PlayTranscript(path)
    assert(ok, name .. ": " .. tostring(why))
    s:Release(at)
    assert(e:Save() == edited, name .. ": the replay starts from the document before the gesture")
    assert(e:GetName() == "mywork.velbrin", name .. ": " .. e:GetName())
    assert(e:HasChanged(), name .. ": the edit is still unsaved")
    e:Undo()
    assert(e:Save() == document, name .. ": Undo takes the unsaved node back")
    e:Close()
  end
  os.remove(path)
end

-- A replay that succeeds starts the transcript afresh with what a fresh
-- start holds, the session as it now stands (not the session before the
-- replay and then the lines replayed): replaying the transcript's own text
-- again and again leaves it no longer, each replay ends on the document
-- shown with its undo steps, and the transcript still replays to it.
do
  local s = Gestures.Session(640, 400)
  local e = s.editor
  for i = 1, 12 do s:MakeNode("Osc", Vec2(40 + 40 * i, 100 + 15 * i)) end
  local document = e:Save()
  local sizes = {}
  for i = 1, 4 do
    local ok, why = e:ReplayTranscript()
    assert(ok, why)
    assert(e:Save() == document, "replay " .. i .. " ends on the document shown")
    sizes[i] = #Gestures.ReadFile(e:GetTranscriptPath())
  end
  for i = 2, 4 do assert(sizes[i] <= sizes[1], "the transcript's sizes: " .. table.concat(sizes, ", ")) end
  assert(Gestures.Replay(Gestures.ReadFile(e:GetTranscriptPath())) == document)
  e:Undo()
  assert(#s:NodeIds() == 11, "the undo steps are kept")
  e:Close()
end
