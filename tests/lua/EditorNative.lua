-- The editor scripts run by a native Editor (NativeEditor over the
-- resources folder): saved bytes read back in a fresh state, refused bytes
-- keeping the document, the clipboard across editors, and a theme change
-- keeping the document, its patch and its history.

local build = string.format("testIds = dofile(%q)(editor)", arg[0]:gsub("[^/]*$", "") .. "support/EightKinds.lua")

local a = NewNativeEditor()
a:HoldTicks(true)
a:AttachTestEngine()
a:Resize(640, 480)
a:EvalLua(build)
-- The selection is not saved: a load has none.
a:EvalLua("editor:SelectNodes({})")
local saved = a:Save()
assert(saved:find("^velbrin%-patch 1\n"))
local dot, scene = a:PrintDot(), a:PrintSceneGraph()
assert(dot:find("digraph") and scene:find("digraph"))

-- The same bytes in the same state and in a fresh one.
assert(a:Load(saved))
assert(a:Save() == saved and a:PrintDot() == dot and a:PrintSceneGraph() == scene)
local b = NewNativeEditor(saved)
b:HoldTicks(true)
b:Resize(640, 480)
assert(b:Save() == saved, b:Save())
assert(b:PrintDot() == dot)
assert(b:PrintSceneGraph() == scene)

-- Refused bytes: Load answers false and keeps the editor; sub-patch import
-- and files change nothing.
for _, bytes in ipairs({"", "velbrin-patch 2\n", "os.exit(3)\n", string.dump(function() end),
                        saved:sub(1, #saved - 3), "velbrin-patch 1\nnode 1 \"Unit\" 0 0 \"u\"\nunit 1 \"a\" ==\n"}) do
  assert(not a:Load(bytes), bytes)
  a:LoadSubPatch(bytes)
  a:EnterFile(bytes)
  assert(a:Save() == saved)
end
-- A readable sub-patch is imported as one node and undone as one step.
a:LoadSubPatch(saved)
assert(a:Save() ~= saved)
a:Undo()
assert(a:Save() == saved)

-- The clipboard is the process's: copied in one editor, pasted in another.
local c = NewNativeEditor()
c:HoldTicks(true)
a:SelectAll()
a:Copy()
c:Paste()
c:EvalLua("assert(#editor:GetNodeIds() == 8 and #editor:GetSelection() == 8)")
c:EvalLua("assert(editor:Save():find('cable 5 \"output\" 6 \"In 1\"', 1, true))")
c:Undo()
c:EvalLua("assert(#editor:GetNodeIds() == 0)")

-- A theme change keeps the document, its patch, node state and undo.
a:EvalLua([[
  keptDocument, keptPatch = editor.top, editor.top.patch
  keptInput = editor:GetAudioNode(4):GetInput("frequency")
  assert(editor:SetInputValue(4, "frequency", 1200))
]])
local edited = a:Save()
for _, theme in ipairs({"Daylight", "No such theme", "Midnight"}) do
  local before = a:PrintSceneGraph()
  a:SetTheme(theme)
  a:EvalLua([[
    assert(rawequal(editor.top, keptDocument) and rawequal(editor.top.patch, keptPatch))
    assert(keptInput:Alive() and keptInput:GetValue() == 1200)
  ]])
  assert(a:Save() == edited)
  assert(a:PrintSceneGraph() == before)
  assert(a:HasChanged())
end
a:EvalLua("assert(GetThemeName() == 'Midnight')")
-- Reloading the scripts keeps the live editor's document, patch and undo,
-- also through the load of its own bytes that may follow.
a:ReloadLua()
a:EvalLua("assert(rawequal(editor.top, keptDocument) and getmetatable(editor) == Editor)")
assert(a:Load(a:Save()))
a:EvalLua("assert(rawequal(editor.top, keptDocument) and keptInput:GetValue() == 1200)")
assert(a:Save() == edited)
a:Undo()
a:EvalLua("assert(keptInput:Alive() and keptInput:GetValue() == 1234.5)")
assert(a:Save() == saved)

-- New hands an empty document to the engine.
a:New()
a:EvalLua("assert(#editor:GetNodeIds() == 0 and not rawequal(editor.top, keptDocument))")
for _, ed in ipairs({a, b, c}) do ed:Close() end
print("EditorNative.lua: ok")
