// The LV2 adapter: our component as the LV2 plug-in "urn:quillmore:velbrin".
//
// The bundle "velbrin.lv2" holds the module velbrin.so (the whole system
// with its own LuaJIT, exporting only lv2_descriptor and lv2ui_descriptor),
// manifest.ttl, velbrin.ttl and the resources folder. An instance opens
// GravelwispAU through the component registry with the bundle's path; a
// missing bundle or resources folder refuses the instance (instantiate
// answers null, with a message). Nothing thrown crosses into the host.
//
// Ports: 0 "in_l", 1 "in_r", 2 "out_l", 3 "out_r" (audio), 4 "midi_in" (an
// atom sequence of MIDI events and the host's time:Position objects,
// optional). run() hands the sequence's MIDI events to the component first,
// then renders in slices of at most the component's maximum slice, cut
// where a position arrives; an unconnected input is silent and an
// unconnected output is rendered into scratch made at instantiation.
// 5 "notify" (an atom sequence out, optional): after a run in which the
// user's edits changed the document since the host last saw it (restored
// it), it holds one state:StateChanged object at frame 0, so a host marks
// its project as needing a save; otherwise it is empty.
//
// The host's transport: the component's host transport callbacks answer
// from the timeline the positions tell (shell/Lv2Timeline.h), carried on
// frame by frame between them, so the engine's playing flag, playhead and
// the tempo follow the host from the frame of each position on. Until a
// host sends one the component runs stopped at 0, as without a transport.
//
// The maximum slice is the host's buf-size maxBlockLength (else its
// nominalBlockLength) from the options feature, at most 65536; without
// either it is 4096. The component sizes its buffers for it before the
// first run, so no run allocates.
//
// urid:map is optional: without it (as with lv2apply) MIDI, positions and
// state are unavailable and audio still runs. State: the component's
// document bytes as an atom:Chunk under "urn:quillmore:velbrin#VelbrinState";
// a restore the component refuses answers an error status and keeps the
// document, and says why; a state without the document (a host's default
// state, port values only) keeps it too, and says nothing.
//
// The first instance installs the user's settings file as the process's
// settings (platform/FileSettings.h), without a watching thread: the host
// may unload the library. The bundle's UI is shell/Lv2Ui.h.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

class GravelwispAU;

constexpr const char* kVelbrinLv2Uri = "urn:quillmore:velbrin";
constexpr const char* kVelbrinLv2StateKey = "urn:quillmore:velbrin#VelbrinState";

// The descriptor lv2_descriptor hands out (index 0; null beyond).
const LV2_Descriptor* VelbrinLv2Descriptor(uint32_t index);

// The component behind an instance handle (what a UI reaches through
// instance-access); null for a null handle.
GravelwispAU* VelbrinLv2Component(LV2_Handle handle);
