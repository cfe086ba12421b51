-- A transcript's fresh start on a large patch with a full history is
-- cheap, and the session replays to the live document, with the fresh start
-- and without: the whole selection of 5,000 nodes dragged 200 times through
-- the window's events, then the press at which the transcript starts afresh
-- takes about a second of processor time at most; both transcripts replay
-- within the replay's default bounds. At the node cap (99,000 nodes, 30
-- drags of them all) the fresh start stays within a few seconds.

local here = arg[0]:gsub("[^/]*$", "")
local Gestures = dofile(here .. "../../tools/record/Gestures.lua")
local Large = dofile(here .. "support/LargePatch.lua")

local function dragged(count, drags)
  local e = Large.DraggedEditor(count, drags)
  assert(e:Peek("return #editor.history.undo") == drags, "every drag is a step")
  return e
end

-- The press on empty space at which the transcript starts afresh: its
-- processor time (the better of two such presses, so that a machine busy
-- with other tests does not count), and the transcript after the first.
local function freshStart(e)
  e:SetTranscriptBound(0)
  local best, transcript = math.huge, nil
  for _ = 1, 2 do
    local seconds = Large.Seconds(function()
      e:ProcessEvent{type = "Event.MouseDown", button = 1, position = Vec2(2, 790)}
    end)
    e:ProcessEvent{type = "Event.MouseUp", button = 1, position = Vec2(2, 790)}
    best = math.min(best, seconds)
    transcript = transcript or Gestures.ReadFile(e:GetTranscriptPath())
  end
  assert(transcript:find("\neditor = Editor.LoadSession(", 1, true), "the transcript started afresh")
  return best, transcript
end

-- The sanitizers' build runs the native side about twice as slow: its
-- bounds are twice as long.
local slower = os.getenv("ASAN_OPTIONS") and 2 or 1

local e = dragged(5000, 200)
local before = Gestures.ReadFile(e:GetTranscriptPath())
local seconds, after = freshStart(e)
print(string.format("5,000 nodes dragged 200 times: the fresh start took %.2f s", seconds))
assert(seconds < 1.5 * slower, string.format("the fresh start took %.2f s of processor time", seconds))
local saved = e:Save()
e:Close()
Large.Replays(before, saved, "5,000 nodes dragged 200 times")
Large.Replays(after, saved, "5,000 nodes dragged 200 times, started afresh")

local cap = dragged(99000, 30)
seconds = freshStart(cap)
print(string.format("99,000 nodes dragged 30 times: the fresh start took %.2f s", seconds))
assert(seconds < 8 * slower, string.format("at the node cap the fresh start took %.2f s", seconds))
cap:Close()
