#include "audio/State.h"

AudioStateKey* AudioStateKey::Child(AudioVoice voice) {
  if (AudioStateKey* child = children.Find(voice)) return child;
  return children.FindOrInsert(
      voice, [&] { return new AudioStateKey(this, voice); }, [](AudioStateKey*) {});
}

int AudioStateKey::Depth() const {
  int depth = 0;
  for (const AudioStateKey* k = parent; k; k = k->parent) depth++;
  return depth;
}

AudioStateKey* AudioStateBase::GetRootKey() {
  // Made during static initialisation (CurrentKey below asks for it) and
  // never freed: keys outlive every thread that may still hold one.
  static AudioStateKey* root = new AudioStateKey(nullptr, 0);
  return root;
}

ThreadSpecific<AudioStateKey*>& AudioStateBase::CurrentKey() {
  static ThreadSpecific<AudioStateKey*>* current =
      new ThreadSpecific<AudioStateKey*>(GetRootKey());
  return *current;
}

namespace {
// Build the root and the per-thread slot before any thread can race to.
struct MakeRootEarly {
  MakeRootEarly() { AudioStateBase::CurrentKey(); }
} makeRootEarly;
}  // namespace

void AudioStateBase::PushVoice(AudioVoice voice) {
  AudioStateKey*& key = CurrentKey().Get();
  VB_ASSERT(key);
  key = key->Child(voice);
}

void AudioStateBase::PopVoice() {
  AudioStateKey*& key = CurrentKey().Get();
  VB_ASSERT(key);
  key = key->parent;
}

void testAudioState() {
  VB_TRACE();
  AudioStateKey* start = AudioStateBase::GetCurrentKey();
  AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());

  AudioState<int> state(0);
  VB_ASSERT_EQ(state.Get(), 0);
  state.Set(1);
  VB_ASSERT_EQ(state.Get(), 1);
  AudioStateBase::PushVoice(1);
  VB_ASSERT_EQ(static_cast<const AudioState<int>&>(state).Get(), 1);  // read-only walks up
  VB_ASSERT_EQ(state.Get(), 0);  // writable starts from the prototype
  state.Set(2);
  VB_ASSERT_EQ(state.Get(), 2);
  AudioStateBase::PopVoice();
  VB_ASSERT_EQ(state.Get(), 1);
  AudioStateBase::PushVoice(1);
  VB_ASSERT_EQ(state.Get(), 2);
  AudioStateBase::PushVoice(7);
  VB_ASSERT_EQ(static_cast<const AudioState<int>&>(state).Get(), 2);
  AudioStateBase::PopVoice();
  AudioStateBase::PopVoice();

  AudioState<int> empty(5);
  AudioStateBase::PushVoice(4);
  VB_ASSERT_EQ(static_cast<const AudioState<int>&>(empty).Get(), 5);
  VB_ASSERT(!empty.Has(AudioStateBase::GetCurrentKey()));
  AudioStateBase::PopVoice();

  AudioStateBase::SetCurrentKey(start);
}
