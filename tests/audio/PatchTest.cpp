#include <gtest/gtest.h>

#include <thread>

#include "AudioTestUtil.h"

namespace {

class PatchTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
};

AudioPatch::_Event NodeEvent(int type, const RefPtr<AudioNode>& node) {
  AudioPatch::_Event e;
  e.type = type;
  e.node = node;
  return e;
}

}  // namespace

TEST_F(PatchTest, NewPatchDefaults) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  EXPECT_EQ(patch->GetBufferSize(), 128u);
  EXPECT_FALSE(patch->GetFadeConnections());
  EXPECT_EQ(patch->_nextVoice, 0);
  EXPECT_TRUE(patch->_listeners.empty());
  EXPECT_TRUE(patch->_midiNodes.empty());
  EXPECT_FALSE(patch->_NeedsSchedule());
  EXPECT_EQ(patch->_processCount.load(), 0u);
  AudioPatch::_Event e;
  EXPECT_FALSE(patch->_TakeEvent(&e));
}

// 1023 edits fit the ring; any further ones wait in the backlog, and a
// patch nobody processes takes any number of edits, applied in order later.
TEST_F(PatchTest, EditsBeyondTheRingWaitInOrder) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioNode> node(new CopyNode(patch));
  const int kEdits = 5000;
  for (int i = 0; i < kEdits; i++) patch->_QueueEvent(NodeEvent(i % 5, node));
  EXPECT_EQ(patch->GetEditBacklogSize(), size_t(kEdits - 1023));
  patch->FlushEditBacklog();  // the ring is still full: nothing moves
  EXPECT_EQ(patch->GetEditBacklogSize(), size_t(kEdits - 1023));
  AudioPatch::_Event e;
  for (int i = 0; i < kEdits; i++) {
    ASSERT_TRUE(patch->_TakeEvent(&e)) << i;
    ASSERT_EQ(e.type, i % 5) << i;
  }
  EXPECT_FALSE(patch->_TakeEvent(&e));
  EXPECT_EQ(patch->GetEditBacklogSize(), 0u);
  e = AudioPatch::_Event();
  EXPECT_EQ(node->GetRefCount(), 1);  // neither ring nor backlog keeps the node
}

// The editing side queues while the audio thread drains: every edit arrives
// once, in order (clean under ThreadSanitizer).
TEST_F(PatchTest, EditsCrossThreadsInOrder) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioNode> node(new CopyNode(patch));
  const int kEdits = 20000;
  std::thread audio([&] {
    AudioPatch::_Event e;
    int next = 0;
    while (next < kEdits) {
      if (patch->_TakeEvent(&e)) {  // takes the backlog over when the ring runs dry
        ASSERT_EQ(e.type, next % 5);
        next++;
      }
    }
  });
  for (int i = 0; i < kEdits; i++) patch->_QueueEvent(NodeEvent(i % 5, node));
  audio.join();
  EXPECT_EQ(patch->GetEditBacklogSize(), 0u);
}

TEST_F(PatchTest, ListenersHearOfDestructionBeforeNodesGo) {
  struct Listener : PatchListener {
    void InputNodeRenamed(WeakPtr<AudioInputNode>) override {}
    void OutputNodeRenamed(WeakPtr<AudioOutputNode>) override {}
    void PatchWillDestruct(const WeakPtr<AudioPatch>& p) override {
      told++;
      patchAlive = bool(p);
      nodeAlive = bool(node);
      if (removeSelf) p->RemoveListener(this);
    }
    WeakPtr<AudioNode> node;
    int told = 0;
    bool patchAlive = false, nodeAlive = false, removeSelf = false;
  };
  Listener first, second;
  second.removeSelf = true;
  WeakPtr<AudioNode> waiting;
  {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    RefPtr<AudioNode> node(new CopyNode(patch));
    first.node = second.node = waiting = node;
    patch->_QueueEvent(NodeEvent(AudioPatch::kAddNode, node));  // only the queue holds it
    node = nullptr;
    patch->AddListener(&first);
    patch->AddListener(&second);
    patch->AddListener(&first);
    Listener absent;
    patch->RemoveListener(&absent);
    EXPECT_EQ(patch->_listeners.size(), 3u);
  }
  EXPECT_EQ(first.told, 2);
  EXPECT_EQ(second.told, 1);
  EXPECT_TRUE(first.patchAlive && first.nodeAlive && second.nodeAlive);
  EXPECT_FALSE(waiting);  // dropped with the patch's queue
  EXPECT_DEATH(AudioPatch::New()->AddListener(nullptr), "Assertion failed: listener in");
}

TEST_F(PatchTest, ScheduleRequestsAreTakenOnce) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  patch->_RequestSchedule();
  EXPECT_TRUE(patch->_TakeScheduleRequest());
  EXPECT_FALSE(patch->_TakeScheduleRequest());
}
