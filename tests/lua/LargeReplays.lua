-- Sessions on large patches replay to the live document within the
-- replay's default bounds: 40,000 and 99,000 nodes (the cap is 100,000),
-- eight nodes added through the window's gestures (a right press, the type
-- typed into the sheet), undone and redone.

local here = arg[0]:gsub("[^/]*$", "")
local Gestures = dofile(here .. "../../tools/record/Gestures.lua")
local Large = dofile(here .. "support/LargePatch.lua")

for _, count in ipairs({40000, 99000}) do
  local s = Gestures.Attach(NewNativeEditor(Large.Grid(count), true))
  s.editor:Resize(1280, 800)
  s:Ticks(4)
  for i = 1, 8 do s:MakeNode("Add", Vec2(100 + 60 * i, 700)) end
  for _ = 1, 8 do
    s.editor:Undo()
    s:Ticks(2)
  end
  for _ = 1, 8 do
    s.editor:Redo()
    s:Ticks(2)
  end
  local transcript, saved = s:Finish()
  Large.Replays(transcript, saved, count .. " nodes, 8 added, undone and redone")
end
