// A patch used as a node of another patch.
//
// An AudioPatchNode runs a sub-patch: it has one input port for each of the
// sub-patch's input nodes and one output port for each of its output nodes,
// named after them. Every block, for each of its voices, it points those
// nodes at the voice's port buffers, runs the sub-patch inside a voice of its
// own below the voice's key and collects what the output nodes produced.
// It follows the node pattern (audio/VoiceNode.h) with ports that come and
// go: the voice table holds them in the order of the audio side's lists,
// which is how the input and output nodes are held too. Any number of instances may run one sub-patch; each takes its own
// voice number from it, so the sub-patch's nodes keep separate per-voice state
// for every instance while the structure is shared.
//
// The node follows its sub-patch as a PatchListener. Ports are made, renamed
// and dropped on the editing side, in _inputPorts/_outputPorts and the node's
// own port lists; each addition or removal goes to the audio thread through
// the node's ring and lands in the audio side's maps and lists at the node's
// next run. The audio thread never walks _inputs or _outputs of this node: it
// walks its own lists (_GetAudioInputs, _GetAudioOutputs), so the editing side
// may change those freely.
//
// Edits that do not fit the ring wait in an editing-side backlog, in order;
// the audio thread takes them over when the ring runs empty. An addition still
// in the backlog when its node is removed is dropped together with the
// removal, so an instance nobody processes holds at most one waiting event per
// port it ever had.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "audio/Input.h"
#include "audio/InputOutputNodes.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "audio/VoiceNode.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/Thread.h"

class AudioPatchNode : public AudioVoiceNode, public PatchListener {
public:
  enum SubPatchEventType { kInputAdded = 0, kOutputAdded = 1, kNodeRemoved = 2 };

  // One change of the sub-patch's doors, handed to the audio thread.
  struct _SubPatchEvent {
    int type = kInputAdded;
    WeakPtr<AudioInputNode> inputNode;     // kInputAdded
    std::shared_ptr<AudioInput> input;     // kInputAdded: the port made for it
    WeakPtr<AudioOutputNode> outputNode;   // kOutputAdded
    std::shared_ptr<AudioOutput> output;   // kOutputAdded: the port made for it
    WeakPtr<AudioNode> node;               // kNodeRemoved
  };

  // Editing side: makes a node of `patch` running `subPatch` and adds it to
  // `patch`. Returns an empty reference, and makes nothing, when `patch` is
  // `subPatch` or runs inside it (see WouldRecurse), or when the chain would
  // nest too deep (see WouldNestTooDeep).
  static WeakPtr<AudioPatchNode> New(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch);
  // Whether running `subPatch` inside `patch` would make a patch run itself:
  // `subPatch` is `patch`, or `patch` is reached from `subPatch` through the
  // sub-patch nodes it holds (removed ones included), at any depth.
  static bool WouldRecurse(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch);
  // The most levels of patches one chain of sub-patch nodes may hold, the
  // outermost patch counted: each level is a frame on the audio thread's
  // stack. New refuses a node that would make a longer chain.
  static constexpr int kMaxNesting = 64;
  // Whether running `subPatch` inside `patch` would make a chain longer than
  // kMaxNesting: the levels above `patch` (the patches running it, through
  // their sub-patch nodes) plus those from `subPatch` down. Call it only
  // when WouldRecurse is false.
  static bool WouldNestTooDeep(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch);

  AudioPatchNode(const RefPtr<AudioPatch>& patch, const RefPtr<AudioPatch>& subPatch);
  ~AudioPatchNode() override;

  // Audio thread: forwards MIDI and applies the ring's events once, at the
  // block's own key; then, voice by voice, feeds the sub-patch's input
  // nodes, runs it in this instance's voice and collects its output nodes.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  Array<WeakPtr<AudioInput> >& _GetAsyncInputs() override { return _audioInputList; }
  const Array<WeakPtr<AudioInput> >& _GetAudioInputs() const override { return _audioInputList; }
  const Array<WeakPtr<AudioOutput> >& _GetAudioOutputs() const override { return _audioOutputList; }

  // This instance's voice number in the sub-patch.
  AudioVoice GetVoice() const { return _voice; }
  const RefPtr<AudioPatch>& GetSubPatch() const { return _subPatch; }

  // PatchListener, called by the sub-patch on the editing side.
  void InputAdded(WeakPtr<AudioInputNode> inputNode) override;
  void OutputAdded(WeakPtr<AudioOutputNode> outputNode) override;
  void InputNodeRenamed(WeakPtr<AudioInputNode> inputNode) override;
  void OutputNodeRenamed(WeakPtr<AudioOutputNode> outputNode) override;
  void NodeWillBeRemoved(WeakPtr<AudioNode> node) override;
  void PatchWillDestruct(const WeakPtr<AudioPatch>& patch) override;
  // Whether the patch this node belongs to is being played, so the sub-patch
  // is too.
  bool PlaysPatch() const override;
  // The ports, and the sub-patch: it runs this node's blocks.
  void _ReserveFrames(unsigned frames) override;
  void _PrepareRate(uint32_t rate) override { _subPatch->PrepareRate(rate); }

  // Audio thread: applies every waiting event to the audio side; true when
  // a port came or went (the voice epoch has moved then).
  bool _ProcessSubPatchEvents();
  // Events waiting in the editing-side backlog (not yet in the ring).
  size_t GetEventBacklogSize() const { return _backlogCount.load(std::memory_order_acquire); }

  // Editing side's view.
  std::map<WeakPtr<AudioInputNode>, std::shared_ptr<AudioInput> > _inputPorts;
  std::map<WeakPtr<AudioOutputNode>, std::shared_ptr<AudioOutput> > _outputPorts;
  // Audio thread's view.
  std::map<WeakPtr<AudioInputNode>, std::shared_ptr<AudioInput> > _audioInputPorts;
  std::map<WeakPtr<AudioOutputNode>, std::shared_ptr<AudioOutput> > _audioOutputPorts;
  RefPtr<AudioPatch> _subPatch;
  LightPipe<_SubPatchEvent> _subPatchEvents{1024};
  AudioVoice _voice;

private:
  // Editing side: hands an event to the audio thread (through the backlog
  // when the ring is full or the backlog is not empty).
  void _QueueSubPatchEvent(const _SubPatchEvent& event);
  // Moves backlog entries into the ring while it has room; the caller holds
  // _backlogMutex.
  void _FlushBacklogLocked();
  // Audio thread: hands the MIDI this node received to the sub-patch.
  void _ForwardMidi();
  // Audio thread: the oldest waiting event; false when none waits.
  bool _TakeSubPatchEvent(_SubPatchEvent* event);
  // A name for a port that no other input (output) port of this node has:
  // `name` itself, else `name` followed by " 2", " 3", ...
  std::string _FreeInputName(const std::string& name, const AudioInput* except) const;
  std::string _FreeOutputName(const std::string& name, const AudioOutput* except) const;

  // The port lists the audio thread walks, in the order the ports arrived,
  // and the sub-patch's input and output nodes in the same order.
  Array<WeakPtr<AudioInput> > _audioInputList;
  Array<WeakPtr<AudioOutput> > _audioOutputList;
  Array<WeakPtr<AudioInputNode> > _audioInputNodeList;
  Array<WeakPtr<AudioOutputNode> > _audioOutputNodeList;
  // Each voice's key for the sub-patch: this instance's voice below it.
  AudioState<AudioStateKey*> _subKeys{nullptr};

  Mutex _backlogMutex;  // the audio thread only ever try-locks it
  Array<_SubPatchEvent> _backlog;
  size_t _backlogHead = 0;
  std::atomic<size_t> _backlogCount{0};
};
