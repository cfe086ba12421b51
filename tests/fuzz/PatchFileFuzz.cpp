// Fuzz target: patch files, through velbrin-host's load path
// (tools/host/HostComponent): the component opened over the editor scripts
// of the fuzz bundle's resources (the test script set unless
// $VELBRIN_FUZZ_BUNDLE names another bundle, such as one holding the
// product's scripts, with a corpus of its documents), every input restored
// as its saved document, then a few blocks rendered with a note held.
// Rules: a refused document leaves the editor's document as it was; an
// accepted one saves, loads and saves again to the same bytes; every
// rendered sample is finite and within [-1, 1].
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "tools/host/HostComponent.h"

namespace {

constexpr uint32_t kSlice = 256;

std::unique_ptr<HostComponent> gHost;

HostComponent& Host() {
  if (gHost) return *gHost;
  gHost = std::make_unique<HostComponent>();
  std::string error;
  FUZZ_CHECK(gHost->Open(fuzz::BundlePath() + "/resources", 44100.0, 2, kSlice, true, &error) ==
             HostComponent::kOpened);
  gHost->Component()->GetEditor()->_HoldTicks(true);
  uint32_t noise = 7;
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t f = 0; f < kSlice; ++f)
      gHost->Input(c)[f] = float(int32_t(noise = noise * 1664525u + 1013904223u)) * 0x1p-31f;
  return *gHost;
}

void RenderBounded(HostComponent& host, uint32_t frames) {
  FUZZ_CHECK(host.Render(frames) == noErr);
  for (uint32_t c = 0; c < host.Channels(); ++c) FUZZ_CHECK(fuzz::Bounded(host.Output(c), frames));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostComponent& host = Host();
  RefPtr<Editor> editor = host.Component()->GetEditor();
  const Array<char> before = editor->Save();
  std::string error;
  const char* bytes = reinterpret_cast<const char*>(data);
  if (host.LoadDocument(bytes, size, &error) != noErr) {
    FUZZ_CHECK(editor->Save() == before);
  } else {
    const Array<char> saved = editor->Save();
    FUZZ_CHECK(host.LoadDocument(saved.data(), saved.size(), &error) == noErr);
    FUZZ_CHECK(editor->Save() == saved);
  }
  // As velbrin-host plays it: the pre-roll, full level, then blocks with a
  // note held, of a few sizes.
  host.FinishFades();
  RenderBounded(host, kSlice);
  host.FinishFades();
  MusicDeviceMIDIEvent(host.Unit(), 0x90, 60, 100, 0);
  for (uint32_t frames : {1u, 63u, kSlice}) RenderBounded(host, frames);
  MusicDeviceMIDIEvent(host.Unit(), 0x80, 60, 0, 0);
  RenderBounded(host, 64);
  return 0;
}

Array<fuzz::Seed> FuzzSeeds() {
  // The test script set's documents: its own new document, and patches of
  // every kind of line it reads.
  const std::string header = "velbrin test patch 1\n";
  Array<fuzz::Seed> seeds;
  HostComponent& host = Host();
  RefPtr<Editor> editor = host.Component()->GetEditor();
  editor->New();
  const Array<char> fresh = editor->Save();
  seeds.push_back({"new", std::string(fresh.begin(), fresh.end())});
  seeds.push_back({"note", header +
                               "midinote 1 Mono\nnode 2 Osc\noutput 3 0\noutput 4 1\n"
                               "connect 1 pitch 2 pitch\nconnect 1 velocity 2 amplitude\n"
                               "connect 2 out 3 out\nconnect 2 out 4 out\n"});
  seeds.push_back({"comments", header + "# a comment\n\ninput 1 0\noutput 2 1\nconnect 1 in 2 out\n"});
  seeds.push_back({"loud", header + "input 1 0\nnode 2 Mult\nset 2 b 1e6\noutput 3 0\n"
                                    "connect 1 in 2 a\nconnect 2 product 3 out\n"});
  return seeds;
}

void FuzzFinish() { gHost.reset(); }
