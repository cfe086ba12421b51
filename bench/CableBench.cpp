// The patch cable and the editor scene's tick, against their bare parts:
//  - CableRestingUpdate: Update on 150 active cables whose ends and levels
//    do not change (no rebuild, no recolour); CableLevelsPlainLoop: the same
//    150 outputs' levels read in a plain loop. Items are cables.
//  - CableRebuild: one cable's Update after its far end moved (a rebuild:
//    clear, start point, a cubic flattened into 100 points);
//    CableBezierMaker: SgPath::Bezier of 100 steps over the same points.
//  - EditorSceneTimer: editor:Timer() of the editor scripts with 100 nodes
//    and 150 resting cables; compare its time with the 16.7 ms tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "modular/ConnectionPath.h"
#include "sg/Group.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

namespace {

constexpr int kCables = 150;

class LevelNode : public AudioNode {
public:
  explicit LevelNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo&) override {}
  AudioOutput out;
};

// Cables between two node groups each, with a level on every output.
struct Cables {
  explicit Cables(int n) {
    for (int i = 0; i < n; ++i) {
      auto from = SgGroup::New(), to = SgGroup::New();
      std::shared_ptr<SgDrawable> out = SgPath::New(), in = SgPath::New();
      from->SetTranslate2(Vec2(float(i), 40));
      to->SetTranslate2(Vec2(200, float(i)));
      from->Insert(out);
      to->Insert(in);
      RefPtr<LevelNode> node(new LevelNode(patch));
      node->out._published.Get().rms.store(0.3f);
      auto cable = ConnectionPath::New();
      cable->SetOutputDrawable(out);
      cable->SetInputDrawable(in);
      cable->SetOutputNodeDrawable(from);
      cable->SetInputNodeDrawable(to);
      cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
      cable->SetMinColor(Color(0.2f, 0.2f, 0.3f));
      cable->SetMaxColor(Color(0.5f, 1, 0.6f));
      cable->SetActive(true);
      cable->Update();
      groups.push_back(from);
      groups.push_back(to);
      ports.push_back(out);
      ports.push_back(in);
      nodes.push_back(node);
      cables.push_back(cable);
    }
  }
  RefPtr<AudioPatch> patch = AudioPatch::New();
  std::vector<std::shared_ptr<SgGroup>> groups;
  std::vector<std::shared_ptr<SgDrawable>> ports;
  std::vector<RefPtr<LevelNode>> nodes;
  std::vector<std::shared_ptr<ConnectionPath>> cables;
};

void CableRestingUpdate(benchmark::State& state) {
  Cables c(kCables);
  const unsigned long version = c.cables[0]->GetVersion();
  for (auto _ : state)
    for (const auto& cable : c.cables) cable->Update();
  if (c.cables[0]->GetVersion() != version) state.SkipWithError("a resting cable changed");
  state.SetItemsProcessed(state.iterations() * kCables);
}
BENCHMARK(CableRestingUpdate);

void CableLevelsPlainLoop(benchmark::State& state) {
  Cables c(kCables);
  std::vector<AudioOutput*> outputs;
  for (const auto& node : c.nodes) outputs.push_back(&node->out);
  for (auto _ : state) {
    float sum = 0;
    for (AudioOutput* output : outputs) sum += output->GetRMS();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCables);
}
BENCHMARK(CableLevelsPlainLoop);

void CableRebuild(benchmark::State& state) {
  Cables c(1);
  std::shared_ptr<ConnectionPath> cable = c.cables[0];
  float step = 1;
  for (auto _ : state) {
    c.groups[0]->Translate2(Vec2(step, 0));
    step = -step;
    cable->Update();
  }
  if (cable->GetPoints().size() != 101) state.SkipWithError("no curve");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CableRebuild);

void CableBezierMaker(benchmark::State& state) {
  const Vec2 start(0, 0), c1(-66, 0), c2(-134, -40), end(-200, -40);
  for (auto _ : state) {
    std::shared_ptr<SgPath> path = SgPath::Bezier(start, c1, c2, end, 100);
    benchmark::DoNotOptimize(path.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CableBezierMaker);

// 100 "Mult" nodes in a grid; each feeds the next one's "a" (99 cables) and
// the one two further on feeds "b" for the first 51 (150 cables in all).
const char* kEditorPatch = R"(
require 'init'
require 'Editor'
editor = Editor()
editor:Resize(1600, 1000)
local ids = {}
for i = 1, 100 do
  ids[i] = assert(editor:AddNode("Mult", Vec2(80 + 150 * ((i - 1) % 10), 60 + 95 * math.floor((i - 1) / 10))))
end
local cables = 0
for i = 2, 100 do assert(editor:ConnectPorts(ids[i - 1], "product", ids[i], "a")); cables = cables + 1 end
for i = 3, 53 do assert(editor:ConnectPorts(ids[i - 2], "product", ids[i], "b")); cables = cables + 1 end
assert(cables == 150 and #editor.scene.cables == 150 and #editor.scene.nodes == 100)
editor:Timer()
)";

void EditorSceneTimer(benchmark::State& state) {
  Lua lua;
  PrepareEditorState(lua, VELBRIN_RESOURCES_DIR);
  if (lua.EvalString(kEditorPatch) != 0) {
    state.SkipWithError("the patch could not be built");
    return;
  }
  lua_State* L = lua.GetState();
  luaL_loadstring(L, "editor:Timer()");
  const int chunk = lua_gettop(L);
  for (auto _ : state) {
    lua_pushvalue(L, chunk);
    if (lua_pcall(L, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  lua_settop(L, chunk - 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EditorSceneTimer);

}  // namespace
