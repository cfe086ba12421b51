// Fuzz target: patch files, through velbrin-host's load path
// (tools/host/HostComponent): the component opened over the editor scripts
// as the plug-in ships them (the build's own bundle, unless
// $VELBRIN_FUZZ_BUNDLE names another, such as the test bundle with the test
// script set), every input restored as its saved document, then pasted
// into the document it left (as a user pastes a patch's text), then a few
// blocks rendered with a note held.
// Rules: a refused document leaves the editor's document as it was; an
// accepted one saves, loads and saves again to the same bytes; so does the
// document after the paste, whatever the paste did; every rendered sample
// is finite and within [-1, 1].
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
  FUZZ_CHECK(gHost->Open(fuzz::ProductBundlePath() + "/resources", 44100.0, 2, kSlice, true, &error) ==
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

// The editor's document saves to bytes that load back to themselves.
void SavesAndReadsBack(HostComponent& host, Editor& editor) {
  std::string error;
  const Array<char> saved = editor.Save();
  FUZZ_CHECK(host.LoadDocument(saved.data(), saved.size(), &error) == noErr);
  FUZZ_CHECK(editor.Save() == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostComponent& host = Host();
  RefPtr<Editor> editor = host.Component()->GetEditor();
  const Array<char> before = editor->Save();
  std::string error;
  const char* bytes = reinterpret_cast<const char*>(data);
  if (host.LoadDocument(bytes, size, &error) != noErr) FUZZ_CHECK(editor->Save() == before);
  else SavesAndReadsBack(host, *editor);
  // Pasted: whatever it adds (or refuses), the document still reads back.
  if (size > 0) {
    Editor::_clipboard.assign(bytes, bytes + size);
    editor->Paste();
    SavesAndReadsBack(host, *editor);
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
  // Documents the scripts save: a new one, and patches built through their
  // surface with every kind of record they write.
  HostComponent& host = Host();
  RefPtr<Editor> editor = host.Component()->GetEditor();
  Array<fuzz::Seed> seeds;
  auto save = [&](const char* name, const std::string& build) {
    editor->New();
    if (!build.empty()) editor->EvalLua("local e = editor\n" + build);
    const Array<char> saved = editor->Save();
    seeds.push_back({name, std::string(saved.begin(), saved.end())});
  };
  save("new", "");
  // A voice: a note's pitch to an oscillator, through a filter, its level
  // shaped by an envelope in an expression, to both outputs.
  save("voice",
       "local note = e:AddNode('MidiNote', Vec2(100, 300))\n"
       "local osc = e:AddNode('Osc', Vec2(100, 400))\n"
       "local env = e:AddNode('ADSR', Vec2(250, 300))\n"
       "local filter = e:AddNode('Filter', Vec2(250, 400))\n"
       "local expr = e:AddNode('= a * b', Vec2(400, 350))\n"
       "e:ConnectPorts(note, 'pitch', osc, 'pitch')\n"
       "e:ConnectPorts(note, 'velocity', env, 'in')\n"
       "e:ConnectPorts(osc, 'out', filter, 'in')\n"
       "e:ConnectPorts(filter, 'out', expr, 'a')\n"
       "e:ConnectPorts(env, 'out', expr, 'b')\n"
       "e:SetInputValue(filter, 'frequency', 1234.5)\n"
       "e:SetInputValue(osc, 'amplitude', 1 / 3)\n"
       "for i = 1, 2 do e:ConnectPorts(expr, 'output', e:AddNode('Output', Vec2(700, 300 + 50 * i)), 'out') end\n");
  // An effect: the input through a sub-patch's gain and a hosted unit no
  // system has, by a name with a quote and a backslash.
  save("effect",
       "local input = e:AddNode('Input', Vec2(0, 0))\n"
       "local sub = e:AddNode('Sub-patch', Vec2(200, 0))\n"
       "e:EnterPatch(sub)\n"
       "local si, gain = e:AddNode('Input', Vec2(0, 0)), e:AddNode('Mult', Vec2(100, 0))\n"
       "local so = e:AddNode('Output', Vec2(200, 0))\n"
       "e:ConnectPorts(si, 'in', gain, 'a')\n"
       "e:SetInputValue(gain, 'b', 0.5)\n"
       "e:ConnectPorts(gain, 'product', so, 'out')\n"
       "e:ExitPatch()\n"
       "e:InsertPlugin('Nobody: \"Quoted\\\\Unit\"')\n"
       "local output = e:AddNode('Output', Vec2(600, 0))\n"
       "e:ConnectPorts(input, 'in', sub, 'In 1')\n"
       "e:ConnectPorts(sub, 'Out 1', output, 'out')\n");
  // Recorded notes played by a "Notes" node's voices, and a sample (a
  // short AIFF file) into an expression.
  save("notes-and-sample",
       "local notes = e:AddNode('Notes', Vec2(0, 0))\n"
       "e:AddNotes(notes, {{0, 0.25, 440, 0.5}, {0.125, 1, 660, 1}, {2, 2, 110, 0}})\n"
       "local osc = e:AddNode('Osc', Vec2(200, 0))\n"
       "e:ConnectPorts(notes, 'pitch', osc, 'pitch')\n"
       "local sample = e:AddNode('Sample', Vec2(0, 200))\n"
       "local function u16(n) return string.char(math.floor(n / 256) % 256, n % 256) end\n"
       "local function u32(n) return u16(math.floor(n / 65536) % 65536) .. u16(n % 65536) end\n"
       "local data = u16(0x4000) .. u16(0xC000) .. u16(0x2000)\n"
       "local comm = 'COMM' .. u32(18) .. u16(1) .. u32(3) .. u16(16) .. u16(0x400E) .. u16(0xAC44) ..\n"
       "             string.rep('\\0', 6)\n"
       "local body = 'AIFF' .. comm .. 'SSND' .. u32(8 + #data) .. u32(0) .. u32(0) .. data\n"
       "e:SetSample(sample, 'FORM' .. u32(#body) .. body)\n"
       "e:ConnectPorts(sample, 'out', e:AddNode('= a * 0.5', Vec2(200, 200)), 'a')\n");
  return seeds;
}

void FuzzFinish() { gHost.reset(); }
