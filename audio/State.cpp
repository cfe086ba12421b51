#include "audio/State.h"

#include "util/TestRegistry.h"

AudioStateKey* AudioStateKey::_FindOrMakeChild(AudioVoice voice) {
  bool direct = voice >= 0 && voice < kDirectChildren;
  AudioStateKey* child = children.Find(voice);
  if (!child)
    child = children.FindOrInsert(
        voice, [&] { return new AudioStateKey(this, voice); }, [](AudioStateKey*) {});
  // Every thread finds the same child, so racing stores store the same key.
  if (direct) directChildren[voice].store(child, std::memory_order_release);
  return child;
}

int AudioStateKey::Depth() const {
  int depth = 0;
  for (const AudioStateKey* k = parent; k; k = k->parent) depth++;
  return depth;
}

AudioStateKey* AudioStateBase::GetRootKey() {
  // Made during static initialisation (makeRootEarly below asks for it) and
  // never freed: keys outlive every thread that may still hold one.
  static AudioStateKey* root = new AudioStateKey(nullptr, 0);
  return root;
}

constinit thread_local audio_state_detail::ThreadKey audio_state_detail::tThreadKey
    __attribute__((tls_model("initial-exec")));

AudioStateKey*& audio_state_detail::StartThreadKey() {
  ThreadKey& t = tThreadKey;
  if (!t.started) {
    t.key = AudioStateBase::GetRootKey();
    t.started = true;
  }
  return t.key;
}

namespace {
// Build the root before any thread can race to.
struct MakeRootEarly {
  MakeRootEarly() { AudioStateBase::GetRootKey(); }
} makeRootEarly;
}  // namespace

namespace {

// The write, read and voice-entry rules on one AudioState<int> with
// prototype 0, from the root of the calling thread.
void CheckStateRules() {
  AudioState<int> state(0);
  const AudioState<int>& view = state;
  VB_ASSERT_EQ(state.Get(), 0);
  state.Set(1);
  VB_ASSERT_EQ(state.Get(), 1);
  AudioStateBase::PushVoice(1);
  VB_ASSERT_EQ(view.Get(), 1);   // the read-only form walks up to the root's 1
  VB_ASSERT_EQ(state.Get(), 0);  // the writable form starts from the prototype
  state.Set(2);
  VB_ASSERT_EQ(state.Get(), 2);
  AudioStateBase::PopVoice();
  VB_ASSERT_EQ(state.Get(), 1);
  AudioStateBase::PushVoice(1);
  VB_ASSERT_EQ(state.Get(), 2);  // the same key again, its entry kept
  AudioStateBase::PushVoice(7);
  VB_ASSERT_EQ(view.Get(), 2);
  VB_ASSERT(!state.Has(AudioStateBase::GetCurrentKey()));
  AudioStateBase::PopVoice();
  AudioStateBase::PopVoice();

  AudioState<int> empty(0);
  AudioStateBase::PushVoice(4);
  VB_ASSERT_EQ(static_cast<const AudioState<int>&>(empty).Get(), 0);
  VB_ASSERT_EQ(empty.Count(), 0u);
  AudioStateBase::PopVoice();
}

AudioStateKey* KeyOfThreeThenFive() {
  AudioStateBase::PushVoice(3);
  AudioStateBase::PushVoice(5);
  AudioStateKey* key = AudioStateBase::GetCurrentKey();
  AudioStateBase::PopVoice();
  AudioStateBase::PopVoice();
  return key;
}

// Runs the rules on a second thread while the first runs them too.
class StateRulesThread : public Thread {
public:
  StateRulesThread() : Thread("testAudioState") {}
  void Run() override {
    startedAtRoot = AudioStateBase::GetCurrentKey() == AudioStateBase::GetRootKey();
    for (int i = 0; i < 100; i++) CheckStateRules();
    key = KeyOfThreeThenFive();
  }
  bool startedAtRoot = false;
  AudioStateKey* key = nullptr;
};

}  // namespace

void testAudioState() {
  VB_TRACE();
  AudioStateKey* start = AudioStateBase::GetCurrentKey();
  AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
  AudioStateBase::PushVoice(2);  // a thread's own position never moves another's
  StateRulesThread other;
  VB_ASSERT_EQ(other.Begin(), 0);
  AudioStateBase::PopVoice();
  for (int i = 0; i < 100; i++) CheckStateRules();
  AudioStateKey* mine = KeyOfThreeThenFive();
  other.Join();
  VB_ASSERT(other.startedAtRoot);
  VB_ASSERT(other.key == mine);
  VB_ASSERT_EQ(mine->voice, 5);
  VB_ASSERT_EQ(mine->parent->voice, 3);
  AudioStateBase::SetCurrentKey(start);
}

TestRegistration audioStateRegistration("testAudioState", testAudioState);
