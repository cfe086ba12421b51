// Fuzz target: the hosted-unit state format (shell/UnitState.h), the bytes
// the editor scripts keep for a hosted unit and hand back to its node.
// Every input is read as a state, then restored into hosted-unit nodes of a
// kit unit and of LV2 plug-ins (the test plug-in with state, and an
// installed one with controls when present), and into an LV2 instance
// directly.
// Rules: bytes that read write back to exactly themselves, and a refused
// read leaves the state untouched; a node whose unit took a state saves a
// state that reads and restores to itself, and a node that did not keep its
// state as it was; an LV2 instance that refuses a state keeps its own.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "audio/Patch.h"
#include "shell/AUNode.h"
#include "shell/Lv2Host.h"
#include "shell/TestUnits.h"
#include "shell/UnitState.h"

namespace {

const char* const kUnits[] = {"Velbrin Test: Gain", "Velbrin Tests: Stateful",
                              "David Robillard: MDA Overdrive"};

struct Rig {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  Array<RefPtr<AudioAUNode>> nodes;
  std::unique_ptr<Lv2Instance> stateful;

  Rig() {
    std::string path = fuzz::TestLv2Path();
    if (const char* system = std::getenv("LV2_PATH"); system && *system) path += ":" + std::string(system);
    else path += ":/usr/lib/lv2";
    setenv("LV2_PATH", path.c_str(), 1);
    RegisterTestUnits();
    for (const char* name : kUnits) {
      RefPtr<AudioAUNode> node = AudioAUNode::New(patch, name, 44100.0);
      if (node->IsValid()) nodes.push_back(node);
    }
    FUZZ_CHECK(nodes.size() >= 2);
    std::string error;
    const Lv2PluginInfo* info = Lv2Catalog::Get().Find(kUnits[1]);
    FUZZ_CHECK(info);
    stateful = Lv2Instance::Make(*info, 44100.0, &error);
    FUZZ_CHECK(stateful);
  }
};

std::unique_ptr<Rig> gRig;

Rig& TheRig() {
  if (!gRig) gRig = std::make_unique<Rig>();
  return *gRig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  UnitState state;
  state.identity = "untouched";
  const bool read = ReadUnitState(bytes, size, &state);
  if (read) {
    Array<char> again = WriteUnitState(state);
    FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), bytes, size) == 0);
  } else {
    FUZZ_CHECK(state.identity == "untouched" && state.entries.empty());
  }

  Rig& rig = TheRig();
  const Array<char> input(bytes, bytes + size);
  for (const RefPtr<AudioAUNode>& node : rig.nodes) {
    const Array<char> before = node->GetState();
    node->RestoreState(input);
    const Array<char> after = node->GetState();
    if (after != before) {
      FUZZ_CHECK(read);
      UnitState back;
      FUZZ_CHECK(ReadUnitState(after, &back));
      node->RestoreState(after);
      FUZZ_CHECK(node->GetState() == after);
    }
  }
  if (read) {
    const UnitState before = rig.stateful->SaveState();
    std::string error;
    if (!rig.stateful->RestoreState(state, &error)) FUZZ_CHECK(rig.stateful->SaveState() == before);
  }
  return 0;
}

Array<fuzz::Seed> FuzzSeeds() {
  // Each unit's state as its node saves it, before and after a change.
  Array<fuzz::Seed> seeds;
  Rig& rig = TheRig();
  for (const RefPtr<AudioAUNode>& node : rig.nodes) {
    std::string name = node->GetUnitName();
    for (char& c : name)
      if (!std::isalnum(uint8_t(c))) c = '-';
    const Array<char> saved = node->GetState();
    seeds.push_back({name, std::string(saved.begin(), saved.end())});
    Array<AudioAUNodeParameter> parameters = node->GetParameters();
    if (!parameters.empty()) {
      const AudioAUNodeParameter& p = parameters[0];
      node->SetParameter(p.id, p.minimum + 0.25f * (p.maximum - p.minimum));
      const Array<char> changed = node->GetState();
      seeds.push_back({name + "-changed", std::string(changed.begin(), changed.end())});
    }
  }
  const Array<char> lv2 = WriteUnitState(rig.stateful->SaveState());
  seeds.push_back({"stateful-instance", std::string(lv2.begin(), lv2.end())});
  return seeds;
}

void FuzzFinish() { gRig.reset(); }
