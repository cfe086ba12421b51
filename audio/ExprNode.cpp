#include "audio/ExprNode.h"

#include <algorithm>
#include <utility>

#include "audio/Patch.h"
#include "util/Error.h"

AudioExprNode::AudioExprNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), output(AudioNodePtr(this), "output") {}

AudioExprNode::~AudioExprNode() {
  // Whatever the audio thread held is released here, on the side that made
  // it: the current program, those still waiting, those handed back.
  _exprInfo.reset();
  _ExprInfoPtr program;
  while (_exprPipe.Pop(&program)) program.reset();
  _pending.reset();
  _ReleaseReturnedPrograms();
  _released.clear();
  _inputsByName.clear();
  _parser.reset();
}

WeakPtr<AudioExprNode> AudioExprNode::New(const RefPtr<AudioPatch>& patch) {
  VB_ASSERT(patch);
  AudioExprNode* node = new AudioExprNode(patch);
  WeakPtr<AudioExprNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

std::shared_ptr<AudioInput> AudioExprNode::_InputFor(const std::string& name) {
  auto current = _inputsByName.find(name);
  if (current != _inputsByName.end()) return current->second;
  auto former = _liveInputs.find(name);
  if (former != _liveInputs.end())
    if (std::shared_ptr<AudioInput> input = former->second.lock()) return input;
  auto input = std::make_shared<AudioInput>(AudioNodePtr(this), name, 0.0f);
  _liveInputs[name] = input;
  return input;
}

void AudioExprNode::SetExpr(std::string expr) {
  VB_ASSERT(_patch);
  auto parser = std::make_shared<AudioExprParser>();
  if (!parser->Parse(expr)) Println("Expression Error: %", parser->error);
  const Array<std::string> names = parser->GetVariables();

  // Inputs first, before any program is released: a variable named again
  // finds its former input alive whenever some program still holds it.
  auto program = std::make_shared<_ExprInfo>();
  std::map<std::string, std::shared_ptr<AudioInput> > inputs;
  program->inputs.reserve(names.size());
  program->asyncInputs.reserve(names.size());
  for (const std::string& name : names) {
    std::shared_ptr<AudioInput> input = _InputFor(name);
    inputs[name] = input;
    program->inputs.push_back(input);
    program->asyncInputs.push_back(WeakPtr<AudioInput>(input.get()));
  }
  _inputsByName.swap(inputs);
  inputs.clear();
  program->parser = parser;
  // Sized for the patch's blocks now, so the audio thread's first
  // evaluation allocates nothing.
  parser->Reserve(int(std::max(_patch->GetBufferSize(), _patch->GetReservedFrames())));
  _parser = parser;

  _ExprInfoPtr replaced;
  {
    MutexLock lock(_pendingMutex);
    // Whatever is pending is older than this program, which replaces it.
    replaced = std::move(_pending);
    if (_exprPipe.Push(program)) {
      _hasPending.store(false, std::memory_order_release);
    } else {
      _pending = std::move(program);
      _hasPending.store(true, std::memory_order_release);
    }
  }
  _programWaiting.store(true, std::memory_order_release);
  replaced.reset();
  _ReleaseReturnedPrograms();
}

void AudioExprNode::_ReserveFrames(unsigned frames) {
  AudioVoiceNode::_ReserveFrames(frames);
  if (_parser) _parser->Reserve(int(frames));
  if (_exprInfo) _exprInfo->parser->Reserve(int(frames));
  MutexLock lock(_pendingMutex);
  if (_pending) _pending->parser->Reserve(int(frames));
}

void AudioExprNode::_ReleaseReturnedPrograms() {
  _ExprInfoPtr program;
  while (_returnPipe.Pop(&program)) {
    _returnCount.fetch_sub(1, std::memory_order_acq_rel);
    _released.push_back(std::move(program));
  }
  // A script may still hold a dropped input and connect it: the patch's
  // edit then names the input, so it lives until the audio thread has
  // carried out every edit queued so far.
  AudioPatch* patch = _patch.Get();
  if (!patch || patch->_EditsApplied()) _released.clear();
  for (auto it = _liveInputs.begin(); it != _liveInputs.end();)
    it = it->second.expired() ? _liveInputs.erase(it) : std::next(it);
}

Array<std::string> AudioExprNode::GetVariableNames() {
  return _parser ? _parser->GetVariables() : Array<std::string>();
}

std::string AudioExprNode::GetErrorString() const { return _parser ? _parser->error : std::string(); }

void AudioExprNode::_ReturnProgram(_ExprInfoPtr program) {
  // _TakeNewestProgram keeps room for every program it replaces.
  bool pushed = _returnPipe.Push(program);
  VB_ASSERT(pushed);
  _returnCount.fetch_add(1, std::memory_order_acq_rel);
}

AudioExprNode::_ExprInfoPtr AudioExprNode::_TakeNewestProgram(bool* complete) {
  _ExprInfoPtr newest;
  *complete = false;
  // Each program taken replaces one that goes back (the one taken before
  // it, or in the end the current one), so a program is taken only while
  // the return ring has room for two more.
  for (int taken = 0; taken <= _exprPipe.GetCapacity(); taken++) {
    if (_returnCount.load(std::memory_order_acquire) > kReturnSlots - 4) break;
    _ExprInfoPtr next;
    if (!_exprPipe.Pop(&next)) {
      // The pending program is newer than anything in the pipe.
      if (!_hasPending.load(std::memory_order_acquire)) {
        *complete = true;
        break;
      }
      if (!_pendingMutex.TryLock()) break;
      next = std::move(_pending);
      _hasPending.store(false, std::memory_order_release);
      _pendingMutex.Unlock();
      if (!next) {
        *complete = true;
        break;
      }
    }
    if (newest) _ReturnProgram(std::move(newest));
    newest = std::move(next);
  }
  return newest;
}

void AudioExprNode::ProcessPolyphonic(const StreamInfo& info) {
  // The steady case: nothing handed over since the last block.
  if (!_programWaiting.load(std::memory_order_acquire)) return AudioVoiceNode::ProcessPolyphonic(info);
  _TakeProgramAndProcess(info);
}

void AudioExprNode::_TakeProgramAndProcess(const StreamInfo& info) {
  // Cleared before the pipe is read: a program handed over from now on sets
  // it again, and one handed over before is in the pipe or pending.
  _programWaiting.exchange(false, std::memory_order_acq_rel);
  bool complete = true;
  _ExprInfoPtr replaced;
  if (_ExprInfoPtr newest = _TakeNewestProgram(&complete)) {
    replaced = std::move(_exprInfo);
    _exprInfo = std::move(newest);
    // The voice tables hold the former program's ports: resolve them again.
    AudioVoiceEpoch::Advance();
    // The order and the voice count follow the inputs' cables: with other
    // inputs, the next block schedules again (this one has been scheduled).
    const Array<WeakPtr<AudioInput> >* before = replaced ? &replaced->asyncInputs : &_noInputs;
    if (*before != _exprInfo->asyncInputs)
      if (AudioPatch* patch = _patch.Get()) patch->_RequestSchedule();
    // New inputs were made at the size the patch had then.
    if (info.frames && !_IsSizedFor(info.frames)) _SetBufferSize(info.frames);
    // This block advanced the former program's inputs: a fallback set on a
    // new input before the block counts from this block too.
    for (const std::shared_ptr<AudioInput>& input : _exprInfo->inputs) input->_TakeFallbacks();
  }
  // Left waiting (the pending lock was busy, or the return ring nearly
  // full): taken at a later block. An exchange, not a store, so that a
  // program handed over meanwhile stays ordered before the next block's
  // exchange that reads this flag.
  if (!complete) _programWaiting.exchange(true, std::memory_order_acq_rel);
  AudioVoiceNode::ProcessPolyphonic(info);
  // Handed back only now: no table of this block points at its ports.
  if (replaced) _ReturnProgram(std::move(replaced));
}

namespace {

// One voice of the block: a voice whose inputs are all constant computes one
// sample, which stands for them all (every sample is computed alone).
inline void RunVoice(AudioExprParser& parser, const AudioVoiceOutput& out, unsigned v, int frames, bool constant) {
  if (constant && frames > 0) {
    float value;
    parser.Eval(1, &value);
    out.FillConstant(v, value);
  } else {
    parser.Eval(frames, out.Buffer(v));
    out.SetConstant(v, false);
  }
}

}  // namespace

void AudioExprNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  _ExprInfo* program = _exprInfo.get();
  if (!program) return;  // no program yet: the output keeps its zeros
  // The table was resolved from this program's inputs, in slot order.
  const size_t slots = voices._inputs.size();
  VB_ASSERT(slots == program->inputs.size());
  const AudioVoices::_InputSlot* const in = voices._inputs.data();
  // An input being crossfaded is read through its view.
  for (size_t i = 0; i < slots; i++)
    if (in[i].input->_fading || in[i].input->_ReadsFadeBuffers()) return _ProcessFading(info, voices);
  // The steady case: every voice's buffers and constant flags straight from
  // the table, [slot * count + voice] (the per-voice views would cost more
  // than a cheap formula's block).
  AudioExprParser& parser = *program->parser;
  // The node's one output is the table's first (its output list).
  VB_ASSERT(voices._outputs.size() == 1 && voices._outputs.data()[0] == &output);
  AudioVoiceOutput out;
  out._buffers = voices._outputBuffers.data();
  out._constants = voices._outputConstants.data();
  out._size = voices._outputSizes.data()[0];
  const int frames = int(std::min<size_t>(info.frames, out.Size()));
  const unsigned count = voices.Count();
  const float* const* const buffers = voices._inputBuffers.data();
  const bool* const* const flags = voices._inputConstants.data();  // null: the fallback
  const float** const slotInputs = parser.slotInputs.data();
  for (unsigned v = 0; v < count; v++) {
    bool constant = true;
    for (size_t i = 0, k = v; i < slots; i++, k += count) {
      slotInputs[i] = buffers[k];
      if (constant) constant = flags[k] ? *flags[k] : in[i].input->_FallbackIsConstant();
    }
    RunVoice(parser, out, v, frames, constant);
  }
}

void AudioExprNode::_ProcessFading(const StreamInfo& info, const AudioVoices& voices) {
  AudioExprParser& parser = *_exprInfo->parser;
  const AudioVoiceOutput out = voices.Out(output);
  const int frames = int(std::min<size_t>(info.frames, out.Size()));
  const size_t slots = voices._inputs.size();
  const float** const slotInputs = parser.slotInputs.data();
  for (unsigned v = 0; v < voices.Count(); v++) {
    bool constant = true;
    for (size_t i = 0; i < slots; i++) {
      const AudioVoiceInput in = voices.InputAt(i);
      slotInputs[i] = in.Buffer(v);
      constant = constant && in.IsConstant(v);
    }
    RunVoice(parser, out, v, frames, constant);
  }
}

Array<WeakPtr<AudioInput> >& AudioExprNode::_GetAsyncInputs() {
  return _exprInfo ? _exprInfo->asyncInputs : _noInputs;
}

const Array<WeakPtr<AudioInput> >& AudioExprNode::_GetAudioInputs() const {
  return _exprInfo ? _exprInfo->asyncInputs : _noInputs;
}
