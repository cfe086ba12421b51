/*
 * Exercises per-voice state: values looked up under a key that stands for a path of voices.
 * Pushing a voice moves the calling thread's current key one level down and popping moves it back
 * up, so the order of pushes decides which entry a read or write reaches. The tests cover lookup,
 * clearing, copying and explicit keys, then allocation and two threads working at once. Since the
 * current key outlasts a single test, the fixture puts it back at the root on both sides.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "CountingAllocator.h"
#include "audio/State.h"
#include "util/RealTime.h"

namespace {

// Each test starts and ends at the root.
class StateTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
  void TearDown() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
};

// The const reference selects the read-only Get, which makes no entry; calling Get on a non-const
// state inserts one for the current key.
template <typename T>
const T& Read(const AudioState<T>& s) {
  return s.Get();
}

// Pushes the path from the root to obtain its key, then restores the caller's key, so it can be
// used at any depth. An empty path gives the root key.
AudioStateKey* KeyOfPath(const std::vector<AudioVoice>& path) {
  AudioStateKey* start = AudioStateBase::GetCurrentKey();
  AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
  for (AudioVoice v : path) AudioStateBase::PushVoice(v);
  AudioStateKey* key = AudioStateBase::GetCurrentKey();
  AudioStateBase::SetCurrentKey(start);
  return key;
}

// A value safe to read on one thread while another writes it.
struct Shared {
  Shared() = default;
  // std::atomic cannot be copied, so copying is written as a load and a store. Relaxed order is
  // enough because no other data is published through v.
  Shared(const Shared& o) : v(o.v.load(std::memory_order_relaxed)) {}
  Shared& operator=(const Shared& o) {
    v.store(o.v.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  std::atomic<int> v{0};
};

}  // namespace

TEST_F(StateTest, SelfCheckRules) { testAudioState(); }

TEST_F(StateTest, ReadOnlyGetWalksUpToTheNearestEntryOrThePrototype) {
  AudioState<int> s(9);
  AudioStateBase::PushVoice(2);
  s.Set(4);
  AudioStateBase::PushVoice(0);
  AudioStateBase::PushVoice(1);
  EXPECT_EQ(Read(s), 4);  // from root->2
  EXPECT_EQ(s.Count(), 1u);
  AudioStateBase::PopVoice();
  AudioStateBase::PopVoice();
  AudioStateBase::PopVoice();
  EXPECT_EQ(Read(s), 9);  // the root has no entry: the prototype
  EXPECT_EQ(s.Count(), 1u);
}

TEST_F(StateTest, ThreadsStartAtTheRootAndShareKeys) {
  AudioStateBase::PushVoice(3);
  AudioStateBase::PushVoice(5);
  AudioStateKey* mine = AudioStateBase::GetCurrentKey();
  AudioStateKey* theirs = nullptr;
  AudioStateKey* theirStart = nullptr;
  // The new thread begins at the root although this one stands at 3, 5: the current key belongs to
  // a thread, the keys themselves are shared.
  std::thread t([&] {
    theirStart = AudioStateBase::GetCurrentKey();
    AudioStateBase::PushVoice(3);
    AudioStateBase::PushVoice(5);
    theirs = AudioStateBase::GetCurrentKey();
  });
  t.join();
  EXPECT_EQ(theirStart, AudioStateBase::GetRootKey());
  EXPECT_EQ(theirs, mine);
  EXPECT_EQ(mine->voice, 5);
  EXPECT_EQ(mine->parent->voice, 3);
  EXPECT_EQ(mine->Depth(), 2);
}

TEST_F(StateTest, ClearDropsEntriesButKeepsTheirStorage) {
  AudioState<std::vector<float>> s(std::vector<float>(4, 0.0f));
  AudioStateBase::PushVoice(1);
  std::vector<float>& first = s.Get();
  first.assign(4, 2.0f);
  s.Clear();
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_EQ(Read(s), std::vector<float>(4, 0.0f));  // the prototype again
  std::vector<float>& again = s.Get();
  // The same address shows the entry was reused in place, and its 2.0 values were overwritten from
  // the prototype.
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again, std::vector<float>(4, 0.0f));

  s.Reset(std::vector<float>(2, 1.0f));
  EXPECT_EQ(Read(s), std::vector<float>(2, 1.0f));
  s.Set(std::vector<float>{7.0f});
  EXPECT_EQ(s.Get(), std::vector<float>{7.0f});

  AudioState<std::vector<float>> copy = s;
  EXPECT_EQ(Read(copy), std::vector<float>{7.0f});
  AudioStateBase::PopVoice();
  // With no entry at the root, this reads the copied prototype, so the copy took over both the
  // prototype and the entry holding 7.
  EXPECT_EQ(Read(copy), std::vector<float>(2, 1.0f));
}

TEST_F(StateTest, ExplicitKeysAddressEntriesFromAnyThread) {
  AudioState<int> s(0);
  AudioStateKey* key = KeyOfPath({6, 2});
  s[key] = 11;
  AudioStateBase::PushVoice(6);
  AudioStateBase::PushVoice(2);
  EXPECT_EQ(s.Get(), 11);
  EXPECT_EQ(*s.Find(key), 11);
  // Find neither creates an entry nor looks below the key: {6} has none even though its child {6,
  // 2} does.
  EXPECT_EQ(s.Find(KeyOfPath({6})), nullptr);
}

TEST_F(StateTest, KnownVoicesAllocateNothing) {
  AudioState<int> s(0);
  auto block = [&] {
    for (AudioVoice v = 0; v < 8; v++) {
      AudioStateBase::PushVoice(v);
      AudioStateBase::PushVoice(v);
      s.Get() += 1;
      (void)Read(s);
      AudioStateBase::PopVoice();
      AudioStateBase::PopVoice();
    }
  };
  block();  // the voices' first block makes keys and entries
  s.Clear();
  block();  // refills stale entries in place
  ASSERT_TRUE(CountingAllocatorInstalled());
  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    block();
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
}

TEST_F(StateTest, PoppingPastTheRootLeavesNoKey) {
  // The current key stays null in this process because the death tests run in a child; TearDown
  // sets it back to the root.
  AudioStateBase::PopVoice();
  EXPECT_EQ(AudioStateBase::GetCurrentKey(), nullptr);
  EXPECT_DEATH(AudioStateBase::PushVoice(0),
               "Assertion failed: key in static void AudioStateBase::PushVoice\\(AudioVoice\\)");
  EXPECT_DEATH(AudioStateBase::PopVoice(),
               "Assertion failed: key in static void AudioStateBase::PopVoice\\(\\)");
}

// Two threads push the same voice paths and insert into the same maps at
// once, while one of them clears a map under the other's reads. Both must
// reach the same key objects and the same entries; run under ThreadSanitizer
// too (see the TSan build).
TEST_F(StateTest, TwoThreadsCreateKeysAndEntriesTogether) {
  const int kRounds = 300;
  for (int round = 0; round < 3; round++) {
    AudioState<Shared> shared;
    AudioState<Shared> cleared;
    std::atomic<bool> go{false};
    std::map<std::vector<AudioVoice>, std::pair<AudioStateKey*, Shared*>> seen[2];
    auto body = [&](int self) {
      // Spinning until both threads exist makes their first insertions likely to collide.
      while (!go.load()) {
      }
      unsigned x = 17u + self * 101u + round * 7u;
      for (int i = 0; i < kRounds; i++) {
        std::vector<AudioVoice> path;
        AudioStateKey* start = AudioStateBase::GetCurrentKey();
        for (int depth = 0; depth < 3; depth++) {
          x = x * 1664525u + 1013904223u;
          // Voices are 0 to 5 in round 0, 1000 to 1005 in round 1 and so on, so each round races
          // on keys that do not exist yet. Six voices over three levels give at most 6 + 36 + 216
          // = 258 paths, few enough for the threads to meet on many.
          AudioVoice v = AudioVoice((x >> 16) % 6) + 1000 * round;
          path.push_back(v);
          AudioStateBase::PushVoice(v);
          Shared& entry = shared.Get();
          entry.v.fetch_add(1);
          seen[self][path] = {AudioStateBase::GetCurrentKey(), &entry};
          if (self == 0) {
            // Only thread 0 writes and clears this map; the other just reads, finding an entry or
            // the prototype.
            cleared.Get().v.store(i);
            if (i % 16 == 0) cleared.Clear();
          } else {
            (void)Read(cleared).v.load();
          }
        }
        for (int depth = 0; depth < 3; depth++) AudioStateBase::PopVoice();
        EXPECT_EQ(AudioStateBase::GetCurrentKey(), start);
      }
    };
    std::thread audio(body, 0), editor(body, 1);
    go = true;
    audio.join();
    editor.join();
    int common = 0;
    for (auto& [path, found] : seen[0]) {
      auto other = seen[1].find(path);
      if (other == seen[1].end()) continue;
      common++;
      EXPECT_EQ(found.first, other->second.first);
      // Comparing addresses works because `shared` is never cleared and outlives both threads.
      EXPECT_EQ(found.second, other->second.second);
      EXPECT_EQ(found.first, KeyOfPath(path));
    }
    EXPECT_GT(common, 0);
  }
}
