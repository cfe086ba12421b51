// The component kit's test units: small units of every type that test
// programs, the self-check runner, `velbrin-lua --test-units` and the test
// bundle's module (tests/lv2/velbrin.lv2 in the build tree) register, so the
// hosted-unit node can be checked without outside plug-ins. The plug-in as
// it ships and the command-line host never register them.
//
//   "Velbrin Test: Gain"  effect, 2 in / 2 out: output = gain × input; the
//                         gain is parameter 0 (0.5 at start) and travels in
//                         the unit's class info.
//   "Velbrin Test: Ring"  music effect, 2 in / 2 out: input × a sine at the
//                         last note's pitch (silence before the first note).
//   "Velbrin Test: Tone"  instrument, no input, 2 outputs: a sine per held
//                         note, amplitude velocity byte / 254.
//   "Velbrin Test: Hum"   generator, 1 output: a 1 kHz sine at 0.25.
//   "Velbrin Test: Dup"   registered both as an effect (the Gain unit) and
//                         as an instrument (the Tone unit).
//   "Velbrin Test: Controls" effect, 2 in / 2 out, with a parameter of each
//                         kind a view shows: 0 "Level" (-60 to 12 dB, 0 at
//                         start; output = input × its gain), 1 "Mute" (a
//                         switch; on silences), 2 "Mode" (whole steps 0 to
//                         3, 1 at start) and 3 "Cutoff" (20 to 20000 Hz on a
//                         logarithmic scale, 1000 at start), the last two
//                         only shown.
//
// Every test unit keeps a log of what reached it: "render <sampleTime>
// <frames>" per render and "midi <status> <data1> <data2>" per MIDI message
// (decimal), written on the audio thread without allocating (a full log
// drops further lines).
#pragma once

#include <string>

#include "shell/KitTypes.h"
#include "util/Array.h"

// Registers the test units (once; later calls do nothing).
void RegisterTestUnits();

// Whether the instance is one of the test units.
bool IsTestUnit(AudioUnit unit);
// The unit's log lines in order; empty for a unit that is not a test unit.
Array<std::string> GetTestUnitLog(AudioUnit unit);
