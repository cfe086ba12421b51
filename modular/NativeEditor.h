// The Lua class "NativeEditor": a driver for an Editor, for Lua tests and
// tools. PublishNativeEditor puts NewNativeEditor([state]) into one given
// state only, never into the wrapper registry, so no Editor's own scripts
// can make Editors.
//
// A handle holds a counted reference to an Editor over the resources folder;
// NewNativeEditor(state, true) starts it with its ticks held (HoldTicks), so
// that no tick comes before the first Tick.
// Its methods carry the Editor operations' names and return what they
// return; ProcessEvent takes a table of the Event's fields (`type` as its
// text, such as "Event.MouseDown"; absent fields at their defaults) and
// HandleMidiEvent a MidiEvent. Besides them:
//   AttachTestEngine()    a host engine the handle owns, handed to the
//                         Editor with SetAudioEngine; returns it
//   RenderTestEngine(frames[, playing])  renders that many frames of
//                         silence through it on the calling thread, as a
//                         host's render call would; returns the output's
//                         peak
//   HoldTicks(flag)       while held the update thread runs no tick; returns
//                         once none runs
//   Tick(n)               n ticks now, as the update thread runs them
//   SetListener(answers)  a recording listener; answers.file, .path and
//                         .plugin answer GetFile, GetFilePath and ChoosePlugin
//                         at once (EnterFile, EnterText, InsertPlugin, nested
//                         inside the asking call); nil detaches it
//   GetListenerCalls()    the listener's calls as arrays {operation, args...},
//                         emptied by the call; a GetText that offered
//                         choices ends with them as {text, help} pairs
//   Peek(code)            runs code on the editor's scripts without recording
//                         it (Editor::Peek) and returns its results: nil,
//                         truth values, numbers, text, Vec2 and tables of them
//   PlayTranscript(path)  true, and the refused recorded operations (text,
//                         one a line) when there were any; or false and why
//   SetReplayLimits{instructions =, instructionsPerByte =, heapBytes =,
//                   fileBytes =, seconds =}  a replay's bounds (absent
//                   fields stay)
//   SetTranscriptBound(bytes)  how far the transcript grows before it starts
//                         afresh from a saved copy of the document
//   Close()               drops the reference; later calls are Lua errors
// A script mistake is a Lua error; EvalLua reports a failing chunk as one, and
// NewNativeEditor editor scripts that fail to load.
#pragma once

class Lua;

void PublishNativeEditor(Lua& lua);
