#include "audio/PatchNode.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/VectorMath.h"
#include "util/Format.h"
#include "util/Lua.h"

// ---------------------------------------------------------------------------
// Editing side

bool AudioPatchNode::WouldRecurse(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch) {
  VB_ASSERT(patch);
  VB_ASSERT(subPatch);
  std::set<const AudioPatch*> seen;
  Array<const AudioPatch*> pending{subPatch.get()};
  while (!pending.empty()) {
    const AudioPatch* p = pending.back();
    pending.pop_back();
    if (p == patch.get()) return true;
    if (!seen.insert(p).second) continue;
    // A removed node still runs while a cable leads from it, so removed
    // sub-patch nodes count too.
    for (const Array<RefPtr<AudioNode> >* list : {&p->_nodes, &p->_removedNodes})
      for (const RefPtr<AudioNode>& node : *list)
        if (const AudioPatchNode* inner = dynamic_cast<const AudioPatchNode*>(node.get()))
          pending.push_back(inner->_subPatch.get());
  }
  return false;
}

namespace {

// The levels of the longest chain of patches from `patch` down through the
// sub-patch nodes it holds (removed ones included; `patch` itself counts).
// Memoised, so a chain shared by many nodes is walked once.
int LevelsBelow(const AudioPatch* patch, std::map<const AudioPatch*, int>* known) {
  if (auto it = known->find(patch); it != known->end()) return it->second;
  int deepest = 0;
  for (const Array<RefPtr<AudioNode> >* list : {&patch->_nodes, &patch->_removedNodes})
    for (const RefPtr<AudioNode>& node : *list)
      if (const AudioPatchNode* inner = dynamic_cast<const AudioPatchNode*>(node.get()))
        deepest = std::max(deepest, LevelsBelow(inner->GetSubPatch().get(), known));
  (*known)[patch] = deepest + 1;
  return deepest + 1;
}

// The same upwards: `patch` and the patches whose sub-patch nodes run it.
int LevelsAbove(const AudioPatch* patch, std::map<const AudioPatch*, int>* known) {
  if (auto it = known->find(patch); it != known->end()) return it->second;
  int highest = 0;
  for (const PatchListener* listener : patch->_listeners)
    if (const AudioPatchNode* holder = dynamic_cast<const AudioPatchNode*>(listener))
      if (const AudioPatch* outer = holder->GetPatch().Get())
        highest = std::max(highest, LevelsAbove(outer, known));
  (*known)[patch] = highest + 1;
  return highest + 1;
}

}  // namespace

bool AudioPatchNode::WouldNestTooDeep(const RefPtr<AudioPatch>& patch,
                                      const RefPtr<AudioPatch>& subPatch) {
  VB_ASSERT(patch);
  VB_ASSERT(subPatch);
  std::map<const AudioPatch*, int> below, above;
  return LevelsAbove(patch.get(), &above) + LevelsBelow(subPatch.get(), &below) > kMaxNesting;
}

WeakPtr<AudioPatchNode> AudioPatchNode::New(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch) {
  VB_ASSERT(subPatch);
  if (WouldRecurse(patch, subPatch)) {
    Println("A patch cannot run itself as a sub-patch");
    return WeakPtr<AudioPatchNode>();
  }
  if (WouldNestTooDeep(patch, subPatch)) {
    Println("Sub-patches cannot nest more than % levels deep", kMaxNesting);
    return WeakPtr<AudioPatchNode>();
  }
  RefPtr<AudioPatchNode> node(new AudioPatchNode(patch, subPatch));
  for (const WeakPtr<AudioInputNode>& inputNode : subPatch->_inputNodes) node->InputAdded(inputNode);
  for (const WeakPtr<AudioOutputNode>& outputNode : subPatch->_outputNodes) node->OutputAdded(outputNode);
  subPatch->AddListener(node.get());
  patch->AddNode(RefPtr<AudioNode>(node.get()));
  return WeakPtr<AudioPatchNode>(node.get());
}

AudioPatchNode::AudioPatchNode(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch)
    : AudioVoiceNode(patch), _subPatch(subPatch), _voice(subPatch->GetNextVoice()) {
  _audioInputList.reserve(8);
  _audioOutputList.reserve(8);
  _audioInputNodeList.reserve(8);
  _audioOutputNodeList.reserve(8);
  _UseVoiceState(_subKeys);
  _SetReceivesMidi();
  // The sub-patch runs this node's blocks: room for the largest, at the
  // rate they come at.
  subPatch->ReserveFrames(patch->GetReservedFrames());
  subPatch->PrepareRate(patch->GetPreparedRate());
}

void AudioPatchNode::_ReserveFrames(unsigned frames) {
  AudioVoiceNode::_ReserveFrames(frames);
  _subPatch->ReserveFrames(frames);
}

AudioPatchNode::~AudioPatchNode() {
  _subPatch->RemoveListener(this);
  // The members go in reverse order: the backlog and the ring with whatever
  // they still hold, the sub-patch, then the port maps and with them the
  // ports.
}

namespace {

// `name`, or the first of "name 2", "name 3", ... that no port of `ports`
// other than `except` carries.
template <class Port>
std::string FreePortName(const Array<WeakPtr<Port> >& ports, const std::string& name, const Port* except) {
  auto taken = [&](const std::string& candidate) {
    for (const WeakPtr<Port>& entry : ports) {
      const Port* port = entry.Get();
      if (port && port != except && port->GetName() == candidate) return true;
    }
    return false;
  };
  if (!taken(name)) return name;
  for (int i = 2;; i++) {
    std::string candidate = Format("% %", name, i);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

std::string AudioPatchNode::_FreeInputName(const std::string& name, const AudioInput* except) const {
  return FreePortName(_inputs, name, except);
}

std::string AudioPatchNode::_FreeOutputName(const std::string& name, const AudioOutput* except) const {
  return FreePortName(_outputs, name, except);
}

void AudioPatchNode::InputAdded(WeakPtr<AudioInputNode> inputNode) {
  // A node whose patch is gone is never processed again: it makes no ports.
  if (!inputNode || !_patch) return;
  auto port = std::make_shared<AudioInput>(AudioNodePtr(this), _FreeInputName(inputNode->GetName(), nullptr), 0.0f);
  _SubPatchEvent event;
  event.type = kInputAdded;
  event.inputNode = inputNode;
  event.input = port;
  _QueueSubPatchEvent(event);
  _inputPorts[inputNode] = port;
}

void AudioPatchNode::OutputAdded(WeakPtr<AudioOutputNode> outputNode) {
  if (!outputNode || !_patch) return;
  auto port = std::make_shared<AudioOutput>(AudioNodePtr(this), _FreeOutputName(outputNode->GetName(), nullptr));
  _SubPatchEvent event;
  event.type = kOutputAdded;
  event.outputNode = outputNode;
  event.output = port;
  _QueueSubPatchEvent(event);
  _outputPorts[outputNode] = port;
}

void AudioPatchNode::InputNodeRenamed(WeakPtr<AudioInputNode> inputNode) {
  auto it = _inputPorts.find(inputNode);
  if (it == _inputPorts.end() || !inputNode) return;
  it->second->SetName(_FreeInputName(inputNode->GetName(), it->second.get()));
}

void AudioPatchNode::OutputNodeRenamed(WeakPtr<AudioOutputNode> outputNode) {
  auto it = _outputPorts.find(outputNode);
  if (it == _outputPorts.end() || !outputNode) return;
  it->second->SetName(_FreeOutputName(outputNode->GetName(), it->second.get()));
}

void AudioPatchNode::NodeWillBeRemoved(WeakPtr<AudioNode> node) {
  VB_ASSERT(node);
  WeakPtr<AudioInputNode> inputNode(node);
  WeakPtr<AudioOutputNode> outputNode(node);
  auto in = inputNode ? _inputPorts.find(inputNode) : _inputPorts.end();
  auto out = outputNode ? _outputPorts.find(outputNode) : _outputPorts.end();
  int nDeleted = int(in != _inputPorts.end()) + int(out != _outputPorts.end());
  VB_ASSERT(nDeleted <= 1);
  // Ordinary nodes have no port here, and the audio side has none for them
  // either once the earlier events are applied: nothing to hand over.
  if (nDeleted == 0) return;
  // Out of the node's port lists at once, so the port is gone for the
  // editing side and its destructor never touches the lists, wherever the
  // last reference drops.
  if (in != _inputPorts.end()) in->second->_Unlist();
  if (out != _outputPorts.end()) out->second->_Unlist();
  _SubPatchEvent event;
  event.type = kNodeRemoved;
  event.node = node;
  _QueueSubPatchEvent(event);
  if (in != _inputPorts.end()) _inputPorts.erase(in);
  if (out != _outputPorts.end()) _outputPorts.erase(out);
}

void AudioPatchNode::PatchWillDestruct(const WeakPtr<AudioPatch>&) {
  // Nothing: this node holds its sub-patch, and stops listening before it
  // lets it go.
}

bool AudioPatchNode::PlaysPatch() const {
  // A removed node may still run (while a cable leads from it): it counts.
  AudioPatch* patch = _patch.Get();
  return patch && patch->IsPlayed();
}

void AudioPatchNode::_FlushBacklogLocked() {
  while (_backlogHead < _backlog.size()) {
    if (!_subPatchEvents.Push(_backlog[_backlogHead])) return;
    _backlog[_backlogHead] = _SubPatchEvent();
    _backlogHead++;
    _backlogCount.fetch_sub(1, std::memory_order_release);
  }
  _backlog.clear();
  _backlogHead = 0;
}

void AudioPatchNode::_QueueSubPatchEvent(const _SubPatchEvent& event) {
  MutexLock lock(_backlogMutex);
  _FlushBacklogLocked();
  if (event.type == kNodeRemoved) {
    // An addition the audio side has not been handed yet is simply taken
    // back: neither event needs to travel.
    for (size_t i = _backlogHead; i < _backlog.size(); i++) {
      const _SubPatchEvent& waiting = _backlog[i];
      bool same = (waiting.type == kInputAdded && waiting.inputNode == event.node) ||
                  (waiting.type == kOutputAdded && waiting.outputNode == event.node);
      if (!same) continue;
      _backlog.erase(_backlog.begin() + long(i));
      _backlogCount.fetch_sub(1, std::memory_order_release);
      return;
    }
  }
  if (_backlogHead == _backlog.size() && _subPatchEvents.Push(event)) return;
  _backlog.push_back(event);
  _backlogCount.fetch_add(1, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Audio thread

bool AudioPatchNode::_TakeSubPatchEvent(_SubPatchEvent* event) {
  if (_subPatchEvents.Pop(event)) return true;
  if (_backlogCount.load(std::memory_order_acquire) == 0) return false;
  if (!_backlogMutex.TryLock()) return false;  // never wait for the editing side
  _FlushBacklogLocked();
  _backlogMutex.Unlock();
  return _subPatchEvents.Pop(event);
}

namespace {

// Drops the entry at `index` of a list and of the list kept beside it.
template <class A, class B>
void EraseBoth(Array<A>& list, Array<B>& beside, size_t index) {
  list.erase(list.begin() + long(index));
  beside.erase(beside.begin() + long(index));
}

}  // namespace

bool AudioPatchNode::_ProcessSubPatchEvents() {
  bool changed = false;
  _SubPatchEvent event;
  while (_TakeSubPatchEvent(&event)) {
    AudioPatch* patch = _patch.Get();
    unsigned frames = patch ? patch->GetBufferSize() : 0;
    switch (event.type) {
      case kInputAdded:
        if (!event.input) break;  // an empty slot
        // Sized for the outer patch's blocks, and brought up to date: the
        // block's own update of this node's inputs ran before it arrived.
        if (frames && event.input->_bufferSize != frames) event.input->_SetBufferSize(frames);
        event.input->_Update();
        _audioInputPorts[event.inputNode] = event.input;
        _audioInputList.push_back(WeakPtr<AudioInput>(event.input.get()));
        _audioInputNodeList.push_back(event.inputNode);
        changed = true;
        break;
      case kOutputAdded:
        if (!event.output) break;
        if (frames && event.output->GetBus()->GetBufferSize() != frames) event.output->_SetBufferSize(frames);
        event.output->SetVoices(GetActiveVoices());
        _audioOutputPorts[event.outputNode] = event.output;
        _audioOutputList.push_back(WeakPtr<AudioOutput>(event.output.get()));
        _audioOutputNodeList.push_back(event.outputNode);
        changed = true;
        break;
      case kNodeRemoved: {
        WeakPtr<AudioInputNode> inputNode(event.node);
        auto in = inputNode ? _audioInputPorts.find(inputNode) : _audioInputPorts.end();
        if (in != _audioInputPorts.end()) {
          // The node may go on running while a cable leads from it; it
          // must not read a port that is about to go.
          if (AudioInputNode* n = inputNode.Get()) {
            n->_buffer = nullptr;
            n->_stride = 0;
            n->_isConstant = false;
          }
          for (size_t i = 0; i < _audioInputList.size(); i++)
            if (_audioInputList[i].Get() == in->second.get()) EraseBoth(_audioInputList, _audioInputNodeList, i--);
          _audioInputPorts.erase(in);
          changed = true;
        }
        WeakPtr<AudioOutputNode> outputNode(event.node);
        auto out = outputNode ? _audioOutputPorts.find(outputNode) : _audioOutputPorts.end();
        if (out != _audioOutputPorts.end()) {
          if (AudioOutputNode* n = outputNode.Get()) {
            n->_buffer = nullptr;
            n->_stride = 0;
            n->_bufferSize = 0;
          }
          for (size_t i = 0; i < _audioOutputList.size(); i++)
            if (_audioOutputList[i].Get() == out->second.get()) EraseBoth(_audioOutputList, _audioOutputNodeList, i--);
          _audioOutputPorts.erase(out);
          changed = true;
        }
        break;
      }
      default:
        break;
    }
    event = _SubPatchEvent();
  }
  if (!changed) return false;
  // Voice tables (this node's first) hold the former port lists; the outer
  // schedule follows this node's inputs and sets its outputs' voice
  // counts: both must see the new ones.
  AudioVoiceEpoch::Advance();
  if (AudioPatch* patch = _patch.Get()) patch->_RequestSchedule();
  return true;
}

void AudioPatchNode::_ForwardMidi() {
  MidiEvent midi;
  while (_GetNextMidiEvent(&midi)) _subPatch->HandleMidiEvent(midi);
}

void AudioPatchNode::ProcessVoices(const StreamInfo& info, const AudioVoices& given) {
  _ForwardMidi();
  // The table was resolved before the events came in: with new port lists
  // it is resolved again, in the same shape.
  const AudioVoices& voices =
      _ProcessSubPatchEvents() ? _GetVoices(given.Count(), given._perVoice, given._outputsPerVoice) : given;
  const size_t inputs = _audioInputNodeList.size();
  const size_t outputs = _audioOutputNodeList.size();
  VB_ASSERT(voices._inputs.size() == inputs && voices._outputs.size() == outputs);
  const AudioVoiceState<AudioStateKey*> subKeys = voices.State(_subKeys);
  AudioStateKey* const blockKey = AudioStateBase::GetCurrentKey();
  for (unsigned v = 0; v < voices.Count(); v++) {
    for (size_t i = 0; i < inputs; i++) {
      AudioInputNode* node = _audioInputNodeList[i].Get();
      if (!node) continue;
      const AudioVoiceInput in = voices.InputAt(i);
      node->_isConstant = in.IsConstant(v);
      node->_buffer = in.Buffer(v);
      node->_stride = 1;
    }
    for (size_t o = 0; o < outputs; o++) {
      AudioOutputNode* node = _audioOutputNodeList[o].Get();
      if (!node) continue;
      node->_buffer = voices.OutputAt(o).Buffer(v);
      node->_stride = 1;
      node->_bufferSize = info.frames;
    }
    // Running the sub-patch below the voice is this node's work: the one
    // node type that enters a key inside ProcessVoices.
    AudioStateKey*& subKey = subKeys[v];
    if (!subKey) subKey = voices.Key(v)->Child(_voice);
    AudioStateBase::SetCurrentKey(subKey);
    _subPatch->ProcessPolyphonic(info);
    AudioStateBase::SetCurrentKey(blockKey);
    for (size_t o = 0; o < outputs; o++) {
      AudioOutputNode* node = _audioOutputNodeList[o].Get();
      if (!node) continue;
      const AudioVoiceOutput out = voices.OutputAt(o);
      if (node->_isConstant)
        out.FillConstant(v, node->_value);
      else
        out.SetConstant(v, false);
      node->_buffer = nullptr;
    }
    // The ports' buffers were lent for this run only: the sub-patch run by
    // itself (a test block) or by another node must not reach them once
    // this node and its ports are gone.
    for (size_t i = 0; i < inputs; i++)
      if (AudioInputNode* node = _audioInputNodeList[i].Get()) node->_buffer = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Scripts

namespace {

void wrapAudioPatchNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioPatchNode> >(lua, "AudioPatchNode", "AudioNode").Method("GetVoice", &AudioPatchNode::GetVoice);
}

LuaWrapperRegistration audioPatchNodeRegistration("AudioPatchNode", wrapAudioPatchNode);

}  // namespace
