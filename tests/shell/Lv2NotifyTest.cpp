// The LV2 adapter's notification output: after the user changes the
// document (through the shipped editor scripts), one run's "notify"
// sequence holds state:StateChanged, so the host knows its project needs
// saving; a document the host restored, and runs with nothing new, say
// nothing.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/GravelwispAU.h"
#include "shell/Lv2Adapter.h"
#include "ShellTestUtil.h"

namespace {

using shell_test::Uris;

// A stored state as a host keeps it: key -> (type, bytes).
struct Store {
  std::map<uint32_t, std::pair<uint32_t, std::string>> values;
  static LV2_State_Status Put(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                              uint32_t) {
    static_cast<Store*>(h)->values[key] = {type, std::string(static_cast<const char*>(value), size)};
    return LV2_STATE_SUCCESS;
  }
  static const void* Get(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto& values = static_cast<Store*>(h)->values;
    auto it = values.find(key);
    if (it == values.end()) return nullptr;
    *size = it->second.second.size();
    *type = it->second.first;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return it->second.second.data();
  }
};

class Lv2Notify : public ::testing::Test {
protected:
  void SetUp() override {
    shell_test::UseTestBundle();
    LV2_Feature mapFeature{LV2_URID__map, &uris.map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    d = VelbrinLv2Descriptor(0);
    handle = d->instantiate(d, 48000.0, VELBRIN_PRODUCT_BUNDLE, features);
    ASSERT_NE(handle, nullptr);
    for (uint32_t p = 0; p < 2; ++p) {
      d->connect_port(handle, p, in.data());
      d->connect_port(handle, p + 2, out[p].data());
    }
    d->connect_port(handle, 4, nullptr);
    d->connect_port(handle, 5, notify.data());
    d->activate(handle);
  }
  void TearDown() override {
    if (handle) d->cleanup(handle);
  }

  // Runs one block; how many StateChanged objects the notify port held
  // (-1 when it was not left a well-formed sequence).
  int Run() {
    LV2_Atom_Sequence head{};
    head.atom.size = uint32_t(notify.size() * 8 - sizeof(LV2_Atom));
    head.atom.type = 0;
    std::memcpy(notify.data(), &head, sizeof head.atom);
    d->run(handle, 64);
    std::memcpy(&head, notify.data(), sizeof head);
    if (head.atom.type != uris(LV2_ATOM__Sequence) || head.atom.size < sizeof(LV2_Atom_Sequence_Body)) return -1;
    int changes = 0;
    const auto* base = reinterpret_cast<const uint8_t*>(notify.data());
    for (size_t at = sizeof head; at + sizeof(LV2_Atom_Event) <= sizeof(LV2_Atom) + head.atom.size;) {
      LV2_Atom_Event e;
      std::memcpy(&e, base + at, sizeof e);
      LV2_Atom_Object_Body body{};
      if (e.body.type == uris(LV2_ATOM__Object) && e.body.size >= sizeof body) {
        std::memcpy(&body, base + at + sizeof e, sizeof body);
        if (body.otype == uris(LV2_STATE__StateChanged) && e.time.frames == 0) ++changes;
      }
      at += (sizeof e + e.body.size + 7) & ~size_t(7);
    }
    return changes;
  }
  // Runs blocks while the editor's ticks go on, until one tells a change
  // or two seconds pass; the changes told.
  int RunUntilTold() {
    for (int i = 0; i < 200; ++i) {
      if (int told = Run()) return told;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  // Lets a few of the editor's ticks pass, then runs; the changes told.
  int RunAfterTicks() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Run() + Run();
  }
  RefPtr<Editor> EditorOf() { return VelbrinLv2Component(handle)->GetEditor(); }

  Uris uris;
  const LV2_Descriptor* d = nullptr;
  LV2_Handle handle = nullptr;
  std::vector<float> in = std::vector<float>(64, 0.0f);
  std::vector<float> out[2] = {std::vector<float>(64), std::vector<float>(64)};
  std::vector<uint64_t> notify = std::vector<uint64_t>(64);
};

TEST_F(Lv2Notify, TellsTheHostOnceAfterEachEditAndNeverForItsOwnRestore) {
  // A new instance has nothing to tell.
  EXPECT_EQ(RunAfterTicks(), 0);

  // An edit is told once; undoing it is a change too.
  EditorOf()->EvalLua("editor:AddNode('Osc', Vec2(100, 100))");
  EXPECT_EQ(RunUntilTold(), 1);
  EXPECT_EQ(RunAfterTicks(), 0);
  EditorOf()->Undo();
  EXPECT_EQ(RunUntilTold(), 1);

  // The host saves, then restores a document: that one it knows.
  EditorOf()->EvalLua("editor:AddNode('Osc', Vec2(100, 100))");
  EXPECT_EQ(RunUntilTold(), 1);
  Store store;
  const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  ASSERT_EQ(state->save(handle, &Store::Put, &store, 0, nullptr), LV2_STATE_SUCCESS);
  EditorOf()->EvalLua("editor:AddNode('Add', Vec2(300, 100))");
  ASSERT_EQ(state->restore(handle, &Store::Get, &store, 0, nullptr), LV2_STATE_SUCCESS);
  EXPECT_EQ(RunAfterTicks(), 0);
  EditorOf()->EvalLua("editor:SetInputValue(editor:GetNodeIds()[1], 'pitch', 220)");
  EXPECT_EQ(RunUntilTold(), 1);
}

// Every change of the document reaches the host, the first one too, in a
// new instance and in one the host restored: a patch imported, a new
// document, a sub-patch imported, a replayed transcript that loads a patch
// or whose edits bring the editor's own count back to the one told last.
// Each of those but the sub-patch makes an editor whose own count may
// equal the one the host heard of.
TEST_F(Lv2Notify, TellsTheHostOfEveryDocumentTakenAndEveryReplay) {
  const std::string patch = "velbrin-patch 1\nnode 1 \"Osc\" 140 430 \"Osc\"\n";
  auto replay = [&](const std::string& text) {
    const std::string path = "replayed.lua";
    std::ofstream(path, std::ios::binary) << text;
    std::string error;
    EXPECT_TRUE(EditorOf()->PlayTranscript(path, &error)) << error;
    std::remove(path.c_str());
  };
  const std::string threeEdits = "editor:AddNode('Osc', Vec2(100, 100))\neditor:Undo()\neditor:Redo()\n";
  struct Case {
    const char* what;
    std::function<void(Editor&)> act;
  } cases[] = {
      {"an import", [&](Editor& e) { EXPECT_TRUE(e.Load(Array<char>(patch.begin(), patch.end()))); }},
      {"a new document", [&](Editor& e) { e.New(); }},
      {"a sub-patch imported", [&](Editor& e) { e.LoadSubPatch(Array<char>(patch.begin(), patch.end())); }},
      {"a replay loading a patch", [&](Editor&) { replay("editor = Editor.Load([[" + patch + "]])\n"); }},
      {"three edits replayed over three", [&](Editor& e) {
         for (int i = 0; i < 3; ++i) e.EvalLua("editor:AddNode('Osc', Vec2(100, 100))");
         EXPECT_EQ(RunUntilTold(), 1);
         replay(threeEdits);
       }},
  };
  // A saved state to restore.
  Store store;
  const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  EditorOf()->EvalLua("editor:AddNode('Filter', Vec2(300, 100))");
  ASSERT_EQ(state->save(handle, &Store::Put, &store, 0, nullptr), LV2_STATE_SUCCESS);
  for (bool restored : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (restored ? " (restored)" : " (new)");
      TearDown();
      SetUp();
      if (restored) {
        ASSERT_EQ(state->restore(handle, &Store::Get, &store, 0, nullptr), LV2_STATE_SUCCESS);
      }
      EXPECT_EQ(RunAfterTicks(), 0) << what;
      c.act(*EditorOf());
      EXPECT_EQ(RunUntilTold(), 1) << what;
      EXPECT_EQ(RunAfterTicks(), 0) << what;
    }
  }
}

TEST_F(Lv2Notify, ARoomTooSmallOrNoMapLeavesThePortSound) {
  EditorOf()->EvalLua("editor:AddNode('Osc', Vec2(100, 100))");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Room for the sequence's header only: an empty sequence, the change kept
  // for a run with room.
  LV2_Atom_Sequence head{};
  head.atom.size = sizeof(LV2_Atom_Sequence_Body);
  std::memcpy(notify.data(), &head, sizeof head.atom);
  d->run(handle, 64);
  std::memcpy(&head, notify.data(), sizeof head);
  EXPECT_EQ(head.atom.type, uris(LV2_ATOM__Sequence));
  EXPECT_EQ(head.atom.size, sizeof(LV2_Atom_Sequence_Body));
  EXPECT_EQ(Run(), 1);

  // Without a URID map the port is left as the host gave it.
  const LV2_Feature* none[] = {nullptr};
  LV2_Handle bare = d->instantiate(d, 48000.0, VELBRIN_PRODUCT_BUNDLE, none);
  ASSERT_NE(bare, nullptr);
  std::vector<float> scratch(64);
  for (uint32_t p = 0; p < 4; ++p) d->connect_port(bare, p, scratch.data());
  std::vector<uint64_t> untouched(8, 0x5a5a5a5a5a5a5a5aull);
  d->connect_port(bare, 5, untouched.data());
  d->run(bare, 64);
  EXPECT_EQ(untouched, std::vector<uint64_t>(8, 0x5a5a5a5a5a5a5a5aull));
  d->cleanup(bare);
}

}  // namespace
