-- A user at the editor window, for velbrin-lua scripts: a Session drives a
-- fresh Editor (NativeEditor) with the events the window sends, answers
-- the scripts' questions the way the window's sheets and menus do, and lets
-- the timer tick between events.
--
-- Events are sent as the window translates them: positions in view points
-- (origin bottom-left, y up); a left press is MouseDown button 1 with Shift
-- 1 and Command 8, its release MouseUp button 1 without modifiers; a right
-- press is MouseDown button 3 and has no release; a move is MouseMove
-- button 1; a drag MouseDrag button 1 with Shift/Command; the wheel is
-- MouseWheel at (0, 0); keys are Key at (0, 0).
--
-- Click points come from the scripts through Peek, which the transcript
-- never sees, so a replay holds only what the window sent.
--
--   local Gestures = dofile(path .. "Gestures.lua")
--   local s = Gestures.Session(1024, 700)   -- fresh Editor, ticks held
--   local osc = s:MakeNode("Osc", Vec2(200, 400))
--   s:Wire(osc, "out", out, "in")
--   local transcript, saved, scene, states = s:Finish()

local Gestures = {}

local Session = {}
Session.__index = Session

-- Ticks run after every event, and a few more after a gesture, as a user's
-- pace leaves them.
Gestures.ticksPerEvent = 1
Gestures.ticksPerGesture = 4

-- Reads the whole file.
function Gestures.ReadFile(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

function Gestures.WriteFile(path, text)
  local f = assert(io.open(path, "wb"))
  assert(f:write(text))
  assert(f:close())
end

-- A session on an editor already made (NewNativeEditor(state, true)).
function Gestures.Attach(editor)
  local self = setmetatable({editor = editor, pending = {}}, Session)
  editor:SetListener({})
  return self
end

function Gestures.Session(width, height)
  local self = Gestures.Attach(NewNativeEditor(nil, true))
  self.editor:Resize(width or 1024, height or 700)
  if not self:Has("GetTitlePosition") then
    error("these editor scripts do not turn the window's gestures into edits", 2)
  end
  self:Ticks(Gestures.ticksPerGesture)
  return self
end

-- ---- Reading the scripts (not recorded) ----

function Session:Peek(code) return self.editor:Peek(code) end

function Session:Has(method)
  return self:Peek("return type(editor." .. method .. ") == 'function'")
end

function Session:NodeIds() return self:Peek("return editor:GetNodeIds()") end

local function point(what, p)
  if type(p) ~= "userdata" then error("no point for " .. what, 3) end
  return p
end

function Session:PortPoint(id, port)
  return point("port " .. port .. " of node " .. id,
               self:Peek(string.format("return editor:GetPortPosition(%d, %q)", id, port)))
end

function Session:TitlePoint(id)
  return point("the title of node " .. id, self:Peek(string.format("return editor:GetTitlePosition(%d)", id)))
end

function Session:ValuePoint(id, input)
  return point("the value " .. input .. " of node " .. id,
               self:Peek(string.format("return editor:GetValuePosition(%d, %q)", id, input)))
end

function Session:AtRest()
  if self:Has("IsAtRest") then return self:Peek("return editor:IsAtRest() == true") end
  return true
end

-- ---- Time ----

function Session:Ticks(n) self.editor:Tick(n) end

-- Ticks until the editor is at rest (at most limit ticks); false when it
-- never came to rest.
function Session:Settle(limit)
  for _ = 1, limit or 600 do
    if self:AtRest() then return true end
    self:Ticks(1)
  end
  return self:AtRest()
end

-- ---- Events ----

function Session:Send(event)
  event.modifiers = event.modifiers or 0
  self.editor:ProcessEvent(event)
  self:_Collect()
  self:Ticks(Gestures.ticksPerEvent)
end

function Session:Move(p)
  self:Send{type = "Event.MouseMove", button = 1, position = p}
  self.pointer = p
end

function Session:Press(p, modifiers, double)
  self:Send{type = "Event.MouseDown", button = 1, position = p, modifiers = modifiers,
            doubleClick = double or nil}
  self.pointer = p
end

function Session:Release(p)
  self:Send{type = "Event.MouseUp", button = 1, position = p}
  self.pointer = p
end

function Session:DragTo(p, modifiers)
  self:Send{type = "Event.MouseDrag", button = 1, position = p, modifiers = modifiers}
  self.pointer = p
end

-- A right press (or a Control-click's press): no release follows.
function Session:RightPress(p)
  self:Move(p)
  self:Send{type = "Event.MouseDown", button = 3, position = p}
end

function Session:Click(p, modifiers)
  self:Move(p)
  self:Press(p, modifiers)
  self:Release(p)
  self:Ticks(Gestures.ticksPerGesture)
end

function Session:DoubleClick(p)
  self:Move(p)
  self:Press(p)
  self:Release(p)
  self:Press(p, 0, true)
  self:Release(p)
  self:Ticks(Gestures.ticksPerGesture)
end

-- Press at a, drag in steps to b, release there; with modifiers on the
-- press and the drags (Shift 1, Command 8). Ends holding, when hold is set,
-- before the release.
function Session:Drag(a, b, modifiers, steps, hold)
  steps = steps or 6
  self:Move(a)
  self:Press(a, modifiers)
  for i = 1, steps do
    local t = i / steps
    self:DragTo(Vec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t), modifiers)
  end
  if hold then return end
  self:Release(b)
  self:Ticks(Gestures.ticksPerGesture)
end

function Session:Wheel(rotation)
  self:Send{type = "Event.MouseWheel", wheelRotation = rotation}
end

function Session:Key(key, modifiers)
  self:Send{type = "Event.Key", key = key, modifiers = modifiers}
end

-- ---- The window's sheets and menus ----

function Session:_Collect()
  for _, call in ipairs(self.editor:GetListenerCalls()) do
    if call[1] == "GetText" or call[1] == "ChoosePlugin" or call[1] == "GetFile" then
      self.pending[#self.pending + 1] = call
    end
  end
end

-- The question the scripts asked last (and took back none of): its
-- operation, caption and initial text. Error when there is none or it is
-- not the one expected.
function Session:_Question(operation, caption)
  self:_Collect()
  local call = table.remove(self.pending)
  self.pending = {}
  if not call or call[1] ~= operation or (caption and call[2] ~= caption) then
    error(string.format("expected the scripts to ask %s%s, got %s", operation,
                        caption and (" '" .. caption .. "'") or "",
                        call and (call[1] .. " " .. tostring(call[2])) or "nothing"), 3)
  end
  return call
end

-- Answers the text sheet the scripts opened, as OK in the window does.
function Session:Answer(caption, text)
  local call = self:_Question("GetText", caption)
  self.editor:EnterText(text)
  self:_Collect()
  self:Ticks(Gestures.ticksPerGesture)
  return call[3]
end

function Session:ChoosePlugin(name)
  self:_Question("ChoosePlugin")
  self.editor:InsertPlugin(name)
  self:_Collect()
  self:Ticks(Gestures.ticksPerGesture)
end

-- ---- Editing gestures ----

-- The ids shown now that were not in before.
function Session:_NewIds(before)
  local old, new = {}, {}
  for _, id in ipairs(before) do old[id] = true end
  for _, id in ipairs(self:NodeIds()) do
    if not old[id] then new[#new + 1] = id end
  end
  return new
end

-- A right press at p and the node type typed into the sheet; "Plug-in"
-- with the unit's name as plugin opens the unit menu. The new node's id.
function Session:MakeNode(name, p, plugin)
  local before = self:NodeIds()
  self:RightPress(p)
  self:Answer("Node type", name)
  if plugin then self:ChoosePlugin(plugin) end
  local new = self:_NewIds(before)
  if #new ~= 1 then error("typing '" .. name .. "' made " .. #new .. " nodes", 2) end
  return new[1]
end

-- The same by a Control-click: a press of button 3, then the release the
-- window reports as button 1.
function Session:MakeNodeByControlClick(name, p)
  local before = self:NodeIds()
  self:RightPress(p)
  self:Release(p)
  self:Answer("Node type", name)
  local new = self:_NewIds(before)
  if #new ~= 1 then error("typing '" .. name .. "' made " .. #new .. " nodes", 2) end
  return new[1]
end

-- The ids of the level shown that the last gesture added.
function Session:Added(before) return self:_NewIds(before) end

-- Drags the node by its title by (dx, dy) view points.
function Session:MoveNode(id, dx, dy, modifiers)
  local a = self:TitlePoint(id)
  self:Drag(a, Vec2(a.x + dx, a.y + dy), modifiers)
end

-- A cable dragged from an output to an input.
function Session:Wire(fromId, output, toId, input)
  self:Drag(self:PortPoint(fromId, output), self:PortPoint(toId, input))
end

-- A double-click on an input's value and the number typed into the sheet.
function Session:TypeValue(id, input, text)
  self:DoubleClick(self:ValuePoint(id, input))
  return self:Answer("Value", text)
end

-- A double-click on an expression's title and its new formula typed.
function Session:EditFormula(id, formula)
  self:DoubleClick(self:TitlePoint(id))
  return self:Answer("Expression", formula)
end

function Session:SelectNode(id, modifiers)
  self:Click(self:TitlePoint(id), modifiers)
end

-- Into a sub-patch by a double-click on its title; out by the exit key.
function Session:EnterSubPatch(id)
  self:DoubleClick(self:TitlePoint(id))
end

function Session:LeaveSubPatch()
  self:Key(27)
end

-- The wheel turned with the pointer resting at p.
function Session:ZoomAt(p, rotation)
  self:Move(p)
  self:Wheel(rotation)
end

-- A Command-drag on empty space from a to b moves the view with it.
function Session:Pan(a, b)
  self:Drag(a, b, 8)
end

-- ---- The end ----

-- Settles the editor and takes what the session left: the transcript's
-- text (copied before the Editor goes), the saved bytes, the scene graph and
-- the editor's state graph. The session is over afterwards.
function Session:Finish()
  if not self:Settle() then error("the editor never came to rest", 2) end
  local saved = self.editor:Save()
  local scene = self.editor:PrintSceneGraph()
  local states = self.editor:PrintStateGraph()
  local transcript = Gestures.ReadFile(self.editor:GetTranscriptPath())
  self.editor:Close()
  return transcript, saved, scene, states
end

-- Replays transcript text in a fresh Editor (its ticks held, as the window
-- would never tick it meanwhile) and takes its saved bytes and scene graph;
-- with atRest set, also whether one more tick leaves the scene as it was;
-- and its state graph.
function Gestures.Replay(transcript, atRest)
  local path = "replayed-transcript.txt"  -- in the current folder, removed once played
  Gestures.WriteFile(path, transcript)
  local e = NewNativeEditor(nil, true)
  local ok, why = e:PlayTranscript(path)
  os.remove(path)
  if not ok then
    e:Close()
    error("the transcript did not replay: " .. tostring(why), 2)
  end
  local scene = e:PrintSceneGraph()
  local saved = e:Save()
  local states = e:PrintStateGraph()
  local still = true
  if atRest then
    e:Tick(1)
    still = e:PrintSceneGraph() == scene
  end
  e:Close()
  return saved, scene, still, states
end

return Gestures
