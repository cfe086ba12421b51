// The engine's script classes: nodes, their ports, patches, patch input and
// output nodes, and the node names, tempo and voice globals.
#include "audio/InputOutputNodes.h"
#include "audio/Metronome.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "audio/PatchNode.h"
#include "audio/State.h"
#include "audio/wrap/ScriptVoice.h"
#include "util/Lua.h"
#include "util/ScriptFloat.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

// Storage for the process-wide tempo, 120 until changed. Being atomic, a read that races a write
// gets the old or the new value, not a mixture.
std::atomic<double> Metronome::_bpm{120.0};

namespace {

// Answers from the weak pointer alone and does not touch the node.
bool AudioNode_Alive(WeakPtr<AudioNode> node) { return bool(node); }
// Ports go to scripts as weak pointers too, so a script that keeps one does not keep the port
// alive.
WeakPtr<AudioInput> AudioNode_GetInput(WeakPtr<AudioNode> node, std::string name) { return node->GetInput(name); }
WeakPtr<AudioOutput> AudioNode_GetOutput(WeakPtr<AudioNode> node, std::string name) { return node->GetOutput(name); }
Array<std::string> AudioNode_GetInputNames(WeakPtr<AudioNode> node) { return node->GetInputNames(); }
Array<std::string> AudioNode_GetOutputNames(WeakPtr<AudioNode> node) { return node->GetOutputNames(); }

bool AudioInput_Alive(WeakPtr<AudioInput> input) { return bool(input); }
// The patch a port's node belongs to, for a port whose node still lives.
AudioPatch* PatchOf(const AudioNodePtr& node, const char* what) {
  AudioNode* n = node.Get();
  // A dead node and a node without a patch both end as null here and share the error below.
  AudioPatch* patch = n ? n->GetPatch().Get() : nullptr;
  if (!patch) throw std::invalid_argument(Format("the % port's node or patch is gone", what));
  return patch;
}
// A cable never leaves its patch: a node of another patch would join this
// patch's schedule and could be run by two audio threads.
void AudioInput_Connect(WeakPtr<AudioInput> input, WeakPtr<AudioOutput> output) {
  // PatchOf throws instead of returning null, so two ports that have both lost their patch cannot
  // compare as equal and get connected.
  if (PatchOf(input->_node, "input") != PatchOf(output->_node, "output"))
    throw std::invalid_argument("Connect: the output belongs to another patch");
  input->Connect(output);
}
void AudioInput_Disconnect(WeakPtr<AudioInput> input) {
  // Called only for its exception: a port whose node or patch is gone is refused before anything
  // changes.
  PatchOf(input->_node, "input");
  // Connecting to an empty output pointer is how a cable is removed.
  input->Connect(WeakPtr<AudioOutput>());
}
// A fallback is a finite number within single precision, as a saved
// patch's values are (ScriptFloatValue): an infinity would silence what it
// plays into, and a glide towards one would never end.
void AudioInput_SetFallback(WeakPtr<AudioInput> input, double value) {
  input->SetFallback(ScriptFloatValue(value, "SetFallback"));
}
void AudioInput_SetFallbackSmoothed(WeakPtr<AudioInput> input, double value) {
  input->SetFallbackSmoothed(ScriptFloatValue(value, "SetFallbackSmoothed"));
}
float AudioInput_GetValue(WeakPtr<AudioInput> input) { return input->GetValue(); }
std::string AudioInput_GetName(WeakPtr<AudioInput> input) { return input->GetName(); }

bool AudioOutput_Alive(WeakPtr<AudioOutput> output) { return bool(output); }
float AudioOutput_GetRMS(WeakPtr<AudioOutput> output) { return output->GetRMS(); }
float AudioOutput_GetValue(WeakPtr<AudioOutput> output) { return output->GetValue(); }

// Voice keys are never freed, so what scripts can add to the key tree is
// bounded: voice numbers from 0 to kMaxScriptVoice, and at most
// kMaxScriptVoiceKeys keys first made by a script, process-wide.
constexpr int64_t kMaxScriptVoice = 65535;
constexpr size_t kMaxScriptVoiceKeys = 65536;
// Relaxed ordering is enough for this counter, as no other data is published through it; only the
// total has to be right.
std::atomic<size_t> gScriptVoiceKeys{0};

}  // namespace

// Checks and charges the voice but does not make its key; that is left to whatever the caller does
// with the returned number. It sits between the two unnamed namespaces because other script
// wrappers call it through ScriptVoice.h, which needs external linkage.
AudioVoice ScriptVoice(int64_t voice, const char* what) {
  if (voice < 0 || voice > kMaxScriptVoice)
    throw std::invalid_argument(Format("%: voice % is outside 0 to %", what, voice, kMaxScriptVoice));
  AudioStateKey* key = AudioStateBase::GetCurrentKey();
  if (!key) throw std::invalid_argument(Format("%: this thread has no current voice", what));
  // The lookup covers only the children of the current key, so the charge goes by place in the
  // tree and not by number: voice 3 below the root and voice 3 below voice 1 are two keys. A voice
  // that is already there costs nothing, even when the budget is used up.
  if (!key->children.Find(AudioVoice(voice))) {
    // fetch_add returns the count before the addition, so the 65536th key sees 65535 and passes,
    // while the next sees 65536, gives its place back and throws. Claiming first and testing
    // afterwards keeps two threads from both taking the last place.
    if (gScriptVoiceKeys.fetch_add(1, std::memory_order_relaxed) >= kMaxScriptVoiceKeys) {
      gScriptVoiceKeys.fetch_sub(1, std::memory_order_relaxed);
      throw std::invalid_argument(
          Format("%: scripts have entered % distinct voices, the most they may", what, kMaxScriptVoiceKeys));
    }
  }
  return AudioVoice(voice);
}

namespace {

// ScriptVoice runs before the push, so a refused number throws with the thread's current voice
// unchanged.
void PushVoice(int64_t voice) { AudioStateBase::PushVoice(ScriptVoice(voice, "AudioVoicePush")); }
// The voice is named relative to the calling thread's current key, so the same number can mean
// another voice after AudioVoicePush.
float AudioOutput_GetValueForVoice(WeakPtr<AudioOutput> output, int64_t voice) {
  return output->GetValueForVoice(ScriptVoice(voice, "GetValueForVoice"));
}
float AudioOutput_GetRMSForVoice(WeakPtr<AudioOutput> output, int64_t voice) {
  return output->GetRMSForVoice(ScriptVoice(voice, "GetRMSForVoice"));
}
// Leaving the root would leave the thread without a voice.
int PopVoice(Lua lua) {
  AudioStateKey* key = AudioStateBase::GetCurrentKey();
  // Only the root key has no parent. After one push from the root, the first pop succeeds and a
  // second one raises this error.
  if (!key || !key->parent) lua.ErrorHere("AudioVoicePop: no voice was pushed");
  AudioStateBase::PopVoice();
  return 0;
}

void wrapAudioNode(Lua& lua) {
  // Member entries bind the free functions above, which take the weak pointer as their first
  // argument; Method entries bind the node class's own functions. The name given here is the one
  // that derived script classes pass as their base, so the strings must match.
  Lua::Class<WeakPtr<AudioNode> >(lua, "AudioNode")
      .Member("Alive", &AudioNode_Alive)
      .Member("GetInput", &AudioNode_GetInput)
      .Member("GetOutput", &AudioNode_GetOutput)
      .Member("GetInputNames", &AudioNode_GetInputNames)
      .Member("GetOutputNames", &AudioNode_GetOutputNames)
      .Method("GetHelpString", &AudioNode::GetHelpString)
      .Method("TestProcess", &AudioNode::TestProcess)
      .Method("IsPolyphonic", &AudioNode::IsPolyphonic)
      .Method("HandleMidiEvent", &AudioNode::HandleMidiEvent)
      .Method("GetProcessTime", &AudioNode::GetProcessTime);
}

void wrapwrapAudio(Lua& lua) {
  Lua::Class<WeakPtr<AudioInput> >(lua, "AudioInput")
      .Member("Alive", &AudioInput_Alive)
      .Member("Connect", &AudioInput_Connect)
      .Member("Disconnect", &AudioInput_Disconnect)
      .Member("SetFallback", &AudioInput_SetFallback)
      .Member("SetFallbackSmoothed", &AudioInput_SetFallbackSmoothed)
      .Member("GetValue", &AudioInput_GetValue)
      .Member("GetName", &AudioInput_GetName);
  Lua::Class<WeakPtr<AudioOutput> >(lua, "AudioOutput")
      .Member("Alive", &AudioOutput_Alive)
      .Member("GetRMS", &AudioOutput_GetRMS)
      .Member("GetRMSForVoice", &AudioOutput_GetRMSForVoice)
      .Member("GetValue", &AudioOutput_GetValue)
      .Method("IsPolyphonic", &AudioOutput::IsPolyphonic)
      .Method("GetName", &AudioOutput::GetName)
      .Method("GetActiveVoices", &AudioOutput::GetActiveVoices)
      .Member("GetValueForVoice", &AudioOutput_GetValueForVoice);
  lua.Wrap("GetNodeNames", &AudioNodeFactory::GetNodeNames);
  lua.Wrap("GetNodeHelp", &AudioNodeFactory::GetNodeHelp);
  lua.Wrap("SetBPM", &Metronome::SetBPM);
  lua.Wrap("GetBPM", &Metronome::GetBPM);
  // A push outlasts the call that made it, so a script has to pair it with AudioVoicePop; until
  // then the voices it names are looked up below the pushed one.
  lua.Wrap("AudioVoicePush", &PushVoice);
  lua.Wrap("AudioVoicePop", &PopVoice);
}

// Scripts hold a patch by a counting reference, unlike nodes and ports, which they hold weakly.
// This is false only for an empty reference.
bool AudioPatch_Alive(RefPtr<AudioPatch> patch) { return bool(patch); }
// nil for a name nobody registered, so a newer patch file does not stop
// the host.
int AudioPatch_NewNode(Lua lua) {
  // Works on the Lua state directly because the result is either a node or nil, which one C++
  // return type would not express.
  RefPtr<AudioPatch> patch = lua.CheckLive<RefPtr<AudioPatch> >(1);
  std::string name = luaL_checkstring(lua.GetState(), 2);
  WeakPtr<AudioNode> node = patch->NewNode(name);
  if (node) {
    lua.Push(node);
  } else {
    lua_pushnil(lua.GetState());
  }
  return 1;
}
// A patch that would end up running itself is refused with a Lua error.
int AudioPatch_NewPatchNode(Lua lua) {
  RefPtr<AudioPatch> patch = lua.CheckLive<RefPtr<AudioPatch> >(1);
  RefPtr<AudioPatch> subPatch = lua.CheckLive<RefPtr<AudioPatch> >(2);
  // Both checks come before the node is made, and the code relies on ErrorHere not returning, so a
  // refused sub-patch adds nothing to the patch.
  if (AudioPatchNode::WouldRecurse(patch, subPatch))
    lua.ErrorHere("NewPatchNode: a patch cannot run itself as a sub-patch");
  if (AudioPatchNode::WouldNestTooDeep(patch, subPatch))
    lua.ErrorHere(Format("NewPatchNode: sub-patches would nest more than % levels deep",
                         AudioPatchNode::kMaxNesting));
  lua.Push(AudioPatchNode::New(patch, subPatch));
  return 1;
}
// The patch is passed by value, so this reference keeps it alive for the length of the call. The
// result is weak: the patch owns the new node, and the script only refers to it.
WeakPtr<AudioInputNode> AudioPatch_NewInput(RefPtr<AudioPatch> p, std::string name, unsigned long channel) {
  return p->NewInput(name, channel);
}
WeakPtr<AudioOutputNode> AudioPatch_NewOutput(RefPtr<AudioPatch> p, std::string name, unsigned long channel) {
  return p->NewOutput(name, channel);
}
unsigned long AudioPatch_GetInputCount(RefPtr<AudioPatch> p) { return p->GetInputCount(); }
unsigned long AudioPatch_GetOutputCount(RefPtr<AudioPatch> p) { return p->GetOutputCount(); }
void AudioPatch_RemoveNode(RefPtr<AudioPatch> p, WeakPtr<AudioNode> node) { p->RemoveNode(node); }
void AudioPatch_TestProcess(RefPtr<AudioPatch> p) { p->TestProcess(); }
std::string AudioPatch_PrintDot(RefPtr<AudioPatch> p) { return p->PrintDot(); }
void AudioPatch_SetFadeConnections(RefPtr<AudioPatch> p, bool fade) { p->SetFadeConnections(fade); }
bool AudioPatch_GetFadeConnections(RefPtr<AudioPatch> p) { return p->GetFadeConnections(); }
double AudioPatch_GetProcessTime(RefPtr<AudioPatch> p) { return p->GetProcessTime(); }
void AudioPatch_SetProfiling(RefPtr<AudioPatch> p, bool flag) { p->SetProfiling(flag); }
RefPtr<AudioPatch> NewAudioPatch() { return AudioPatch::New(); }

void wrapAudioPatch(Lua& lua) {
  // Each Element entry takes a getter together with the count that belongs to it. The counts are
  // also bound as members of their own, so a script can ask for them directly.
  Lua::Class<RefPtr<AudioPatch> >(lua, "AudioPatch")
      .Member("Alive", &AudioPatch_Alive)
      .Element("GetInput", &AudioPatch::GetInput, &AudioPatch::GetInputCount)
      .Element("GetOutput", &AudioPatch::GetOutput, &AudioPatch::GetOutputCount)
      .Member("NewNode", &AudioPatch_NewNode)
      .Member("NewPatchNode", &AudioPatch_NewPatchNode)
      .Member("NewInput", &AudioPatch_NewInput)
      .Member("GetInputCount", &AudioPatch_GetInputCount)
      .Member("NewOutput", &AudioPatch_NewOutput)
      .Member("GetOutputCount", &AudioPatch_GetOutputCount)
      .Member("RemoveNode", &AudioPatch_RemoveNode)
      .Member("TestProcess", &AudioPatch_TestProcess)
      .Member("PrintDot", &AudioPatch_PrintDot)
      .Member("SetFadeConnections", &AudioPatch_SetFadeConnections)
      .Member("GetFadeConnections", &AudioPatch_GetFadeConnections)
      .Member("GetProcessTime", &AudioPatch_GetProcessTime)
      .Member("SetProfiling", &AudioPatch_SetProfiling);
  lua.Wrap("NewAudioPatch", &NewAudioPatch);
}

// These change the channel and name first given to NewInput or NewOutput, so a script need not
// replace the node to alter them.
void InputNode_SetChannel(WeakPtr<AudioInputNode> n, unsigned long c) { n->SetChannel(c); }
void InputNode_SetName(WeakPtr<AudioInputNode> n, std::string name) { n->SetName(name); }
void OutputNode_SetChannel(WeakPtr<AudioOutputNode> n, unsigned long c) { n->SetChannel(c); }
void OutputNode_SetName(WeakPtr<AudioOutputNode> n, std::string name) { n->SetName(name); }

void wrapAudioInputNode(Lua& lua) {
  // The third argument names the base script class, which gives input nodes the methods bound for
  // AudioNode, such as GetOutput, besides the two added here.
  Lua::Class<WeakPtr<AudioInputNode> >(lua, "AudioInputNode", "AudioNode")
      .Member("SetChannel", &InputNode_SetChannel)
      .Member("SetName", &InputNode_SetName);
}

void wrapAudioOutputNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioOutputNode> >(lua, "AudioOutputNode", "AudioNode")
      .Member("SetChannel", &OutputNode_SetChannel)
      .Member("SetName", &OutputNode_SetName);
}

// Objects at namespace scope in one file are constructed from top to bottom, so the AudioNode
// registration is made ahead of the two classes below that name it as their base. Keep it first
// when adding others.
LuaWrapperRegistration audioNodeRegistration("AudioNode", wrapAudioNode);
LuaWrapperRegistration audioRegistration("wrapAudio", wrapwrapAudio);
LuaWrapperRegistration audioPatchRegistration("AudioPatch", wrapAudioPatch);
LuaWrapperRegistration inputNodeRegistration("AudioInputNode", wrapAudioInputNode);
LuaWrapperRegistration outputNodeRegistration("AudioOutputNode", wrapAudioOutputNode);

}  // namespace
