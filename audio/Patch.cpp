#include "audio/Patch.h"

#include <sstream>

#include "audio/Input.h"
#include "audio/InputOutputNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "util/Timer.h"

PatchListener::~PatchListener() = default;
void PatchListener::InputAdded(WeakPtr<AudioInputNode>) {}
void PatchListener::OutputAdded(WeakPtr<AudioOutputNode>) {}
void PatchListener::NodeWillBeRemoved(WeakPtr<AudioNode>) {}
bool PatchListener::PlaysPatch() const { return false; }

namespace {

// Tells every listener through `tell`. Listeners may remove themselves while
// they are told, so the list is copied first.
template <class Tell>
void TellListeners(const Array<PatchListener*>& listeners, Tell&& tell) {
  Array<PatchListener*> copy = listeners;
  for (PatchListener* listener : copy) tell(listener);
}

}  // namespace

bool AudioPatch::IsPlayed() const {
  if (_played.load(std::memory_order_relaxed) > 0) return true;
  for (const PatchListener* listener : _listeners)
    if (listener->PlaysPatch()) return true;
  return false;
}

AudioPatch::AudioPatch() = default;

RefPtr<AudioPatch> AudioPatch::New() { return RefPtr<AudioPatch>(new AudioPatch()); }

AudioPatch::~AudioPatch() {
  WeakPtr<AudioPatch> self(this);
  TellListeners(_listeners, [&](PatchListener* listener) { listener->PatchWillDestruct(self); });
  MidiReceiver* r = _midiReceivers.load(std::memory_order_acquire);
  while (r) {
    MidiReceiver* next = r->next;
    delete r;
    r = next;
  }
  // The members go in reverse order of declaration: waiting edits (and the
  // nodes they hold) first, the node lists last.
}

void AudioPatch::_FlushBacklogLocked() {
  while (_backlogHead < _backlog.size()) {
    if (!_eventPipe.Push(_backlog[_backlogHead])) return;
    // The ring holds the references now; emptying the slot frees nothing.
    _backlog[_backlogHead] = _Event();
    _backlogHead++;
    _backlogCount.fetch_sub(1, std::memory_order_release);
  }
  // Everything went over: start again at the front, keeping the storage.
  _backlog.clear();
  _backlogHead = 0;
}

void AudioPatch::_QueueEvent(const _Event& event) {
  MutexLock lock(_backlogMutex);
  _editsQueued.fetch_add(1, std::memory_order_relaxed);
  _FlushBacklogLocked();
  if (_backlogHead == _backlog.size() && _eventPipe.Push(event)) return;
  _backlog.push_back(event);
  _backlogCount.fetch_add(1, std::memory_order_release);
}

void AudioPatch::FlushEditBacklog() {
  MutexLock lock(_backlogMutex);
  _FlushBacklogLocked();
}

bool AudioPatch::_TakeEvent(_Event* event) {
  if (_eventPipe.Pop(event)) return true;
  // The ring is empty: take over waiting edits if the editing side is not in
  // the middle of queueing one (never wait for it).
  if (_backlogCount.load(std::memory_order_acquire) == 0) return false;
  if (!_backlogMutex.TryLock()) return false;
  _FlushBacklogLocked();
  _backlogMutex.Unlock();
  return _eventPipe.Pop(event);
}

void AudioPatch::_RequestSchedule() { _needsSchedule.store(true, std::memory_order_release); }

bool AudioPatch::_TakeScheduleRequest() { return _needsSchedule.exchange(false, std::memory_order_acq_rel); }

bool AudioPatch::_NeedsSchedule() { return _needsSchedule.load(std::memory_order_acquire); }

void AudioPatch::AddMidiNode(const WeakPtr<AudioNode>& node) {
  if (!_midiNodes.insert(node).second) return;
  MidiReceiver* r = new MidiReceiver{node, _midiReceivers.load(std::memory_order_relaxed)};
  _midiReceivers.store(r, std::memory_order_release);
}

void AudioPatch::AddListener(PatchListener* listener) {
  VB_ASSERT(listener);
  _listeners.push_back(listener);
}

void AudioPatch::RemoveListener(PatchListener* listener) {
  VB_ASSERT(listener);
  _listeners.Erase(listener);
}

// ---------------------------------------------------------------------------
// Editing side

void AudioPatch::AddNode(const RefPtr<AudioNode>& node) {
  _nodes.push_back(node);
  _Event event;
  event.type = kAddNode;
  event.node = node;
  _QueueEvent(event);
  _RequestSchedule();
}

void AudioPatch::ReserveFrames(unsigned frames) {
  if (frames <= GetReservedFrames()) return;
  _reservedFrames.store(frames, std::memory_order_relaxed);
  for (const RefPtr<AudioNode>& node : _nodes) node->_ReserveFrames(frames);
  for (const RefPtr<AudioNode>& node : _removedNodes) node->_ReserveFrames(frames);
}

void AudioPatch::PrepareRate(uint32_t rate) {
  if (rate == 0 || rate == GetPreparedRate()) return;
  _preparedRate.store(rate, std::memory_order_relaxed);
  for (const RefPtr<AudioNode>& node : _nodes) node->_PrepareRate(rate);
  for (const RefPtr<AudioNode>& node : _removedNodes) node->_PrepareRate(rate);
}

WeakPtr<AudioNode> AudioPatch::NewNode(const std::string& name) {
  // An unknown name (say from a patch file of a newer version) is reported
  // by the registry and leaves the patch unchanged.
  AudioNodePtr node = AudioNodeFactory::MakeNode(RefPtr<AudioPatch>(this), name);
  if (!node) return WeakPtr<AudioNode>();
  AddNode(RefPtr<AudioNode>(node.Get()));
  return node;
}

namespace {
template <typename T>
void EraseFirstNode(Array<T>& list, const AudioNode* node) {
  for (size_t i = 0; i < list.size(); i++) {
    if (static_cast<const AudioNode*>(list[i].Get()) == node) {
      list.erase(list.begin() + long(i));
      return;
    }
  }
}
}  // namespace

void AudioPatch::RemoveNode(WeakPtr<AudioNode> node) {
  if (!node) return;
  RefPtr<AudioNode> strong(node.Get());
  bool listed = false;
  for (const RefPtr<AudioNode>& n : _nodes) listed = listed || n.get() == strong.get();
  if (!listed) {
    Println("Warning: Attempt to remove a node that isn't in the patch");
    return;
  }
  TellListeners(_listeners, [&](PatchListener* listener) { listener->NodeWillBeRemoved(node); });
  _removedNodes.push_back(strong);
  EraseFirstNode(_nodes, strong.get());
  EraseFirstNode(_inputNodes, strong.get());
  EraseFirstNode(_outputNodes, strong.get());
  _Event event;
  event.type = kRemoveNode;
  event.node = strong;
  _QueueEvent(event);
  _RequestSchedule();
}

WeakPtr<AudioInputNode> AudioPatch::NewInput(const std::string& name, unsigned long channel) {
  WeakPtr<AudioInputNode> input(new AudioInputNode(WeakPtr<AudioPatch>(this), name));
  VB_ASSERT(input);
  input->SetChannel(channel);
  return input;
}

WeakPtr<AudioOutputNode> AudioPatch::NewOutput(const std::string& name, unsigned long channel) {
  WeakPtr<AudioOutputNode> output(new AudioOutputNode(WeakPtr<AudioPatch>(this), name));
  VB_ASSERT(output);
  output->SetChannel(channel);
  return output;
}

void AudioPatch::AddInputNode(WeakPtr<AudioInputNode> inputNode) {
  _inputNodes.push_back(inputNode);
  _Event event;
  event.type = kAddInputNode;
  event.inputNode = inputNode;
  _QueueEvent(event);
  AddNode(RefPtr<AudioNode>(inputNode.Get()));
  TellListeners(_listeners, [&](PatchListener* listener) { listener->InputAdded(inputNode); });
}

void AudioPatch::AddOutputNode(WeakPtr<AudioOutputNode> outputNode) {
  _outputNodes.push_back(outputNode);
  _Event event;
  event.type = kAddOutputNode;
  event.outputNode = outputNode;
  _QueueEvent(event);
  AddNode(RefPtr<AudioNode>(outputNode.Get()));
  TellListeners(_listeners, [&](PatchListener* listener) { listener->OutputAdded(outputNode); });
}

void AudioPatch::RenameInputNode(WeakPtr<AudioInputNode> inputNode) {
  TellListeners(_listeners, [&](PatchListener* listener) { listener->InputNodeRenamed(inputNode); });
}

void AudioPatch::RenameOutputNode(WeakPtr<AudioOutputNode> outputNode) {
  TellListeners(_listeners, [&](PatchListener* listener) { listener->OutputNodeRenamed(outputNode); });
}

WeakPtr<AudioInputNode> AudioPatch::GetInput(unsigned long index) const { return _inputNodes[index]; }

WeakPtr<AudioOutputNode> AudioPatch::GetOutput(unsigned long index) const { return _outputNodes[index]; }

bool AudioPatch::HandleMidiEvent(const MidiEvent& event) {
  return _midiPipe.Push(event);  // a full ring drops the event
}

std::string AudioPatch::PrintDot() const {
  // Built from the editing side's lists and requested connections, so it
  // never competes with the audio thread for the edit queue.
  std::ostringstream out;
  out << "digraph patch {\n  node [shape=Mrecord];\n graph [rankdir = \"LR\"];\n";
  Map<const AudioNode*, int> nodeIds;
  for (size_t i = 0; i < _nodes.size(); i++) nodeIds[_nodes[i].get()] = int(i);
  for (const RefPtr<AudioNode>& node : _nodes) node->PrintDot(out, nodeIds);
  out << "}\n";
  return out.str();
}

namespace {

// Test blocks run on the editing side, so never on a patch an engine plays.
bool RefusesTestBlock(const AudioPatch& patch) {
  if (!patch.IsPlayed()) return false;
  Println("TestProcess: the patch is being played; test blocks run only on patches no engine plays");
  return true;
}

}  // namespace

void AudioPatch::TestProcess() {
  if (!RefusesTestBlock(*this)) Process(AudioNode::StreamInfo::OneFrame(44100));
}

void AudioPatch::TestProcessPolyphonic() {
  if (!RefusesTestBlock(*this)) ProcessPolyphonic(AudioNode::StreamInfo::OneFrame(44100));
}

// ---------------------------------------------------------------------------
// Audio thread

void AudioPatch::_ProcessPatchEvents() {
  _Event event;
  while (_TakeEvent(&event)) {
    switch (event.type) {
      case kConnect:
        // A port that died after its event was queued is passed over.
        if (AudioInput* input = event.input.Get()) input->_MakeConnection(event.output);
        break;
      case kAddNode:
        _audioNodes.push_back(event.node);
        break;
      case kRemoveNode: {
        AudioNode* node = event.node.get();
        EraseFirstNode(_audioNodes, node);
        for (size_t i = 0; i < _audioInputNodes.size(); i++) {
          AudioInputNode* in = _audioInputNodes[i].Get();
          if (static_cast<AudioNode*>(in) != node) continue;
          // It may go on running while a cable leads from it: it must not
          // read a host buffer it is no longer given.
          in->_buffer = nullptr;
          in->_stride = 0;
          _audioInputNodes.erase(_audioInputNodes.begin() + long(i));
          break;
        }
        for (size_t i = 0; i < _audioOutputNodes.size(); i++) {
          AudioOutputNode* out = _audioOutputNodes[i].Get();
          if (static_cast<AudioNode*>(out) != node) continue;
          out->_buffer = nullptr;
          out->_stride = 0;
          out->_bufferSize = 0;
          _audioOutputNodes.erase(_audioOutputNodes.begin() + long(i));
          break;
        }
        break;
      }
      case kAddInputNode:
        _audioInputNodes.push_back(event.inputNode);
        break;
      case kAddOutputNode:
        _audioOutputNodes.push_back(event.outputNode);
        break;
      default:
        break;
    }
    event = _Event();
    _editsApplied.fetch_add(1, std::memory_order_release);
  }
}

void AudioPatch::ProcessSamples(const float* input, unsigned long inputChannels, float* output,
                                unsigned long outputChannels, const AudioNode::StreamInfo& info) {
  if (info.frames == 0) return;  // an empty block touches nothing
  _ProcessPatchEvents();
  for (const WeakPtr<AudioInputNode>& entry : _audioInputNodes) {
    AudioInputNode* node = entry.Get();
    if (!node) continue;
    unsigned long channel = node->GetChannel();
    if (input && channel < inputChannels) {
      node->_buffer = input + channel;
      node->_stride = inputChannels;
    } else {
      node->_buffer = nullptr;
      node->_stride = 0;
    }
  }
  for (const WeakPtr<AudioOutputNode>& entry : _audioOutputNodes) {
    AudioOutputNode* node = entry.Get();
    if (!node) continue;
    unsigned long channel = node->GetChannel();
    if (output && channel < outputChannels) {
      node->_buffer = output + channel;
      node->_stride = outputChannels;
      node->_bufferSize = info.frames;
    } else {
      node->_buffer = nullptr;
      node->_stride = 0;
      node->_bufferSize = 0;
    }
  }
  ProcessPolyphonic(info);
  // The host's buffers are lent for this block only: a later test block
  // must not reach them once they are gone.
  for (const WeakPtr<AudioInputNode>& entry : _audioInputNodes)
    if (AudioInputNode* node = entry.Get()) node->_buffer = nullptr;
  for (const WeakPtr<AudioOutputNode>& entry : _audioOutputNodes)
    if (AudioOutputNode* node = entry.Get()) node->_buffer = nullptr;
}

bool AudioPatch::_PrepareBlock(const AudioNode::StreamInfo& info) {
  // An empty block processes no node and leaves every buffer as it is.
  if (info.frames == 0) return false;
  _processCount.fetch_add(1, std::memory_order_relaxed);
  bool resized = info.frames != GetBufferSize();
  _SetBufferSize(info.frames);
  _DistributeMidiEvents();
  _ProcessPatchEvents();
  // The request is taken before the run, so one made while it runs leads
  // to another run in the next block.
  bool scheduled = _TakeScheduleRequest();
  if (scheduled) _Schedule();
  if (resized || scheduled) {
    // Nodes that joined the schedule since the sizes last changed (new
    // nodes made at an older size, removed nodes still cabled, sources of
    // fading ghosts) are sized before anything runs.
    for (const WeakPtr<AudioNode>& entry : _schedule) {
      AudioNode* node = entry.Get();
      if (node && !node->_IsSizedFor(info.frames)) node->_SetBufferSize(info.frames);
    }
  }
  return true;
}

void AudioPatch::ProcessPolyphonic(const AudioNode::StreamInfo& info) {
  AudioBlockScope block;
  if (!_PrepareBlock(info)) return;
  Timer timer;
  bool profile = _profiling.load(std::memory_order_relaxed);
  // One batch for the whole block: a node's outputs are written only by the
  // node itself, so their buffers hold still until the block ends, and the
  // levels of one-voice nodes get summed side by side too.
  AudioPublishBatch batch;
  size_t i = 0;
  if (!profile) {
    // A patch runs under one key, or (a sub-patch) under one per instance
    // and voice: each has its plan.
    AudioStateKey* base = AudioStateBase::GetCurrentKey();
    _Plan* plan = _lastPlan;
    if (!plan || base != _lastPlanKey) {
      plan = &_plans[base];
      _lastPlanKey = base;
      _lastPlan = plan;
    }
    if (!_PlanIsCurrent(*plan)) _MakePlan(*plan);
    i = _RunPlan(*plan, info, batch);
    if (i < plan->steps.size()) plan->epoch = 0;  // made again next block
  }
  for (; i < _schedule.size(); i++)
    if (AudioNode* node = _schedule[i].Get()) node->ProcessPolyphonicWithProfiling(info, profile, &batch);
  batch.Flush();
  _processTime.store(timer.Elapsed(), std::memory_order_relaxed);
}

bool AudioPatch::_PlanIsCurrent(const _Plan& plan) const {
  if (plan.epoch != AudioVoiceEpoch::Current() || plan.steps.size() != _schedule.size()) return false;
  // Voice counts that follow what the editing side sets (a node whose
  // voices are the splines it was given) change without a schedule.
  for (const _VoiceCheck& check : plan.checks)
    if (check.node->GetActiveVoices() != check.voices) return false;
  return true;
}

void AudioPatch::_MakePlan(_Plan& plan) {
  // Read first: a change made while the plan is made leaves it stale.
  plan.epoch = AudioVoiceEpoch::Current();
  plan.steps.clear();
  plan.updates.clear();
  plan.outputs.clear();
  plan.published.clear();
  plan.checks.clear();
  for (const WeakPtr<AudioNode>& entry : _schedule) {
    AudioNode* node = entry.Get();
    _Step step{node, nullptr, nullptr, 0, uint32_t(plan.updates.size()), 0, uint32_t(plan.outputs.size()), 0, false};
    if (node) {
      // Every source of a node's inputs is scheduled before it (or, closing
      // a loop, after it): checking each scheduled node covers them all.
      plan.checks.push_back(_VoiceCheck{node, node->GetActiveVoices()});
      if (AudioVoiceNode* voiceNode = node->_AsVoiceNode()) {
        const AudioVoices& table = voiceNode->_GetVoices(voiceNode->_Shape(true));
        step.voiceNode = voiceNode;
        step.table = &table;
        step.resolves = table._resolves;
        for (const WeakPtr<AudioInput>& input : node->_GetAsyncInputs())
          if (AudioInput* in = input.Get()) plan.updates.push_back(in);
        step.updateCount = uint32_t(plan.updates.size()) - step.firstUpdate;
        step.publishFromTable = node->_PublishesFrom(table);
        if (step.publishFromTable) {
          // What AudioNode::_PublishTable walks, flattened.
          const unsigned voices = table._outputCount;
          for (size_t o = 0; o < table._outputs.size(); o++) {
            AudioOutput* output = table._outputs.data()[o];
            if (!output) continue;
            plan.outputs.push_back(_PlanOutput{output, table._outputSizes.data()[o],
                                               uint32_t(plan.published.size()), voices});
            for (unsigned v = 0; v < voices; v++)
              plan.published.push_back(_PlanPublished{table._outputBuffers.data()[o * voices + v],
                                                      table._outputPublished.data()[o * voices + v]});
          }
          step.outputCount = uint32_t(plan.outputs.size()) - step.firstOutput;
        }
      }
    }
    plan.steps.push_back(step);
  }
}

size_t AudioPatch::_RunPlan(const _Plan& plan, const AudioNode::StreamInfo& info, AudioPublishBatch& batch) {
  const size_t count = plan.steps.size();
  AudioInput* const* updates = plan.updates.data();
  const _PlanOutput* outputs = plan.outputs.data();
  const _PlanPublished* published = plan.published.data();
  // The plan was found current just before: the epoch is checked again
  // after each node, which may move it by its own code (ports made or
  // dropped, a program or a sub-patch taken over).
  for (size_t i = 0; i < count; i++) {
    const _Step& step = plan.steps.data()[i];
    if (!step.voiceNode) {
      if (step.node) step.node->ProcessPolyphonicWithProfiling(info, false, &batch);
      if (AudioVoiceEpoch::Current() != plan.epoch) return i + 1;
      continue;
    }
    // Resolved again for another shape (a node run by hand in between).
    if (step.table->_resolves != step.resolves) return i;
    // As ProcessPolyphonicWithProfiling: inputs, the node, its outputs.
    for (uint32_t u = 0; u < step.updateCount; u++) updates[step.firstUpdate + u]->_UpdateQuick();
    step.voiceNode->_ProcessPlanned(info, *step.table);
    // The node's own pass moved the epoch or resolved its table for another
    // shape: its outputs are published as the per-node path does (the
    // flattened records may name ports that went), and that path runs the
    // rest of the block.
    if (AudioVoiceEpoch::Current() != plan.epoch || step.table->_resolves != step.resolves) {
      step.node->_PublishOutputs(batch, info.frames, false);
      return i + 1;
    }
    if (!step.publishFromTable) {
      step.node->_PublishOutputs(batch, info.frames, false);
      continue;
    }
    // As AudioNode::_PublishTable does.
    for (uint32_t o = step.firstOutput; o < step.firstOutput + step.outputCount; o++) {
      const _PlanOutput& out = outputs[o];
      const bool levels = out.output->_TakeLevelTurn(info.frames);
      for (uint32_t k = out.firstVoice; k < out.firstVoice + out.voiceCount; k++) {
        const _PlanPublished& record = published[k];
        auto* p = static_cast<AudioOutput::_Published*>(record.record);
        p->value.store(out.size ? record.buffer[0] : 0.0f, std::memory_order_relaxed);
        if (levels) batch.Add(record.buffer, out.size, &p->rms);
      }
    }
  }
  return count;
}

void AudioPatch::Process(const AudioNode::StreamInfo& info) {
  AudioBlockScope block;
  if (!_PrepareBlock(info)) return;
  for (size_t i = 0; i < _schedule.size(); i++) {
    if (AudioNode* node = _schedule[i].Get()) {
      node->_TakeInputFallbacks();
      node->Process(info);
      node->_PublishCurrentVoice();
    }
  }
}

void AudioPatch::_SetBufferSize(unsigned long frames) {
  if (frames == GetBufferSize()) return;
  _SetBufferSizeField(unsigned(frames));
  for (const RefPtr<AudioNode>& node : _audioNodes)
    if (!node->_IsSizedFor(unsigned(frames))) node->_SetBufferSize(unsigned(frames));
  for (const WeakPtr<AudioNode>& entry : _schedule) {
    AudioNode* node = entry.Get();
    if (node && !node->_IsSizedFor(unsigned(frames))) node->_SetBufferSize(unsigned(frames));
  }
}

void AudioPatch::_DistributeMidiEvents() {
  MidiEvent event;
  while (_midiPipe.Pop(&event)) {
    _ForEachMidiNode([&event](const WeakPtr<AudioNode>& receiver) {
      if (AudioNode* node = receiver.Get()) node->_QueueMidiEvent(event);
    });
  }
}

void AudioPatch::_Schedule() {
  // Shared by every patch; all runs happen on audio threads, one block at a
  // time per patch. 0 is skipped: it is the mark of a node never visited.
  static std::atomic<uint32_t> sequence{0};
  uint32_t s = sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  if (s == 0) s = sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  AudioVoiceEpoch::Advance();
  _schedule.clear();  // keeps its storage
  for (const RefPtr<AudioNode>& node : _audioNodes) node->ScheduleRecursive(s, &_schedule);
}
