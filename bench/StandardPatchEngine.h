// The standard benchmark patch (StandardPatch.h) built from our node types
// and played by a HostEngine: a poly-const node gives each voice its pitch,
// "Osc" plays a sawtooth, "Filter" and "ADSR" shape it under a held gate,
// "PolyToMono" mixes the voices and "Mult" scales the mix to the output.
// Shared by the engine benchmark and the audio-thread safety test.
#pragma once

#include <string>

#include "StandardPatch.h"
#include "audio/CoreNodes.h"
#include "audio/HostEngine.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"

namespace StandardPatch {

struct EnginePatch {
  RefPtr<HostEngine> engine;
  RefPtr<AudioPatch> patch;
  WeakPtr<AudioPolyConstNode> pitches;
  WeakPtr<AudioNode> osc, filter, envelope, gate, scale;
  WeakPtr<AudioPolyToMonoNode> mix;
  WeakPtr<AudioOutputNode> output;
  std::string error;  // what could not be built; empty when all is well

  explicit operator bool() const { return error.empty(); }
};

// Sets the input `name` of `node` to a fallback value.
inline bool SetInput(const WeakPtr<AudioNode>& node, const char* name, float value) {
  WeakPtr<AudioInput> input = node->GetInput(name);
  if (!input) return false;
  input->SetFallback(value);
  return true;
}

// Connects output `from` of `source` to input `to` of `node`.
inline bool Wire(const WeakPtr<AudioNode>& source, const char* from, const WeakPtr<AudioNode>& node,
                 const char* to) {
  WeakPtr<AudioOutput> output = source->GetOutput(from);
  WeakPtr<AudioInput> input = node->GetInput(to);
  if (!output || !input) return false;
  input->Connect(output);
  return true;
}

// Gives voice v of `pitches` the pitch Pitch(first + v). A one-voice source
// plays at the patch's own key (the root), not at voice 0's. The source
// leaves its constant flag to its user: each pitch holds for the whole
// render, so each voice's output is flagged constant, as a steady control is.
inline void SetPitches(AudioPolyConstNode& pitches, int voices, int first = 0) {
  AudioStateKey* root = AudioStateBase::GetRootKey();
  AudioStateKey* saved = AudioStateBase::GetCurrentKey();
  AudioStateBase::SetCurrentKey(root);
  if (voices < 2) {
    pitches.value.Set(Pitch(first));
    pitches.out.SetConstant(true);
  } else {
    for (int v = 0; v < voices; ++v) {
      AudioVoiceScope voice{AudioVoice(v)};
      pitches.value.Set(Pitch(first + v));
      pitches.out.SetConstant(true);
    }
  }
  AudioStateBase::SetCurrentKey(saved);
}

// The patch for `voices` voices, set on a fresh mono engine at kSampleRate
// (or on `onto`, whose stream is already set up) with its fade-in finished.
// Blocks are rendered with engine->ProcessSamples.
inline EnginePatch MakeEnginePatch(int voices, HostEngine* onto = nullptr) {
  EnginePatch p;
  p.engine = onto ? onto : new HostEngine();
  if (!onto && !p.engine->SetStreamFormat(kSampleRate, 0, 1, &p.error)) return p;
  p.patch = AudioPatch::New();
  p.pitches = AudioPolyConstNode::New(p.patch, unsigned(voices));
  SetPitches(*p.pitches, voices);
  p.osc = p.patch->NewNode("Osc");
  p.filter = p.patch->NewNode("Filter");
  p.envelope = p.patch->NewNode("ADSR");
  p.gate = p.patch->NewNode("Add");
  p.scale = p.patch->NewNode("Mult");
  p.mix = AudioPolyToMonoNode::New(p.patch);
  p.output = p.patch->NewOutput("out", 0);
  if (!p.osc || !p.filter || !p.envelope || !p.gate || !p.scale) {
    p.error = "a node type of the standard patch is not registered";
    return p;
  }
  bool ok = Wire(p.pitches, "out", p.osc, "pitch") && SetInput(p.osc, "amplitude", 1) &&
            SetInput(p.osc, "waveform", 4) &&  // above 3: the sawtooth
            Wire(p.osc, "out", p.filter, "in") && SetInput(p.filter, "frequency", kCutoff) &&
            SetInput(p.filter, "resonance", kResonance) && Wire(p.filter, "out", p.envelope, "in") &&
            SetInput(p.envelope, "a", kAttack) && SetInput(p.envelope, "d", kDecay) &&
            SetInput(p.envelope, "s", kSustain) && SetInput(p.envelope, "r", kRelease) &&
            SetInput(p.gate, "a", kGate) &&  // a held gate: a constant kGate + 0
            Wire(p.gate, "sum", p.envelope, "velocity") && Wire(p.envelope, "out", p.mix, "in") &&
            Wire(p.mix, "out", p.scale, "a") && SetInput(p.scale, "b", Scale(voices)) &&
            Wire(p.scale, "product", p.output, "out");
  if (!ok) {
    p.error = "a port of the standard patch is missing";
    return p;
  }
  p.engine->SetPatch(p.patch);
  p.engine->FinishFades();
  return p;
}

}  // namespace StandardPatch
