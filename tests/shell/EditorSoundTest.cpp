// The editor scripts' patches as sound: an oscillator built through the
// scripts' surface rendered offline, the same document played through the
// plug-in component (the bundle's own resources, so the bundle opens with
// the editor scripts), a host note reaching a "MidiNote" voice, the example
// patches shipped in the resources, and a hosted unit at several rates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ShellTestUtil.h"
#include "SoundFiles.h"
#include "shell/Lv2Host.h"

using namespace shell_test;
namespace fs = std::filesystem;

namespace {

const std::string kBundleResources = std::string(VELBRIN_BUNDLE_DIR) + "/resources";

// The RMS of a sine of this amplitude.
double SineRms(double amplitude) { return amplitude / std::sqrt(2.0); }

// Pitch within 0.1 % and level within 0.05 dB, on both channels, skipping
// the first `skip` frames.
void ExpectSine(const std::string& file, double frequency, double amplitude, size_t skip) {
  for (int c : {0, 1}) {
    std::vector<float> out = ReadChannel(file, c);
    ASSERT_GT(out.size(), skip + 4410) << file;
    std::vector<float> tail(out.begin() + long(skip), out.end());
    EXPECT_NEAR(ZeroCrossingFrequency(tail, 44100.0), frequency, frequency * 0.001) << file << " " << c;
    EXPECT_NEAR(Db(Rms(tail, 0, tail.size()) / SineRms(amplitude)), 0.0, 0.05) << file << " " << c;
  }
}

}  // namespace

// The scripts build the patch in velbrin-render's state and hand it to the
// engine themselves.
TEST(EditorSound, OscillatorBuiltThroughTheSurfaceRendersItsPitchAndLevel) {
  WriteFileBytes("osc.lua",
                 "require 'init'\nrequire 'Editor'\n"
                 "local e = Editor()\n"
                 "local osc = assert(e:AddNode('Osc', Vec2(100, 100)))\n"
                 "assert(e:SetInputValue(osc, 'pitch', 523.25))\n"
                 "assert(e:SetInputValue(osc, 'amplitude', 0.3))\n"
                 "for i = 1, 2 do\n"
                 "  local out = assert(e:AddNode('Output', Vec2(300, 50 * i)))\n"
                 "  assert(e:ConnectPorts(osc, 'out', out, 'out'))\n"
                 "end\n"
                 "e:SetAudioEngine(engine)\n"
                 "keptEditor = e\n");
  ChildResult r = RunProgram(VELBRIN_RENDER_PROGRAM,
                      {"--quiet", "--seconds", "1", "--resources", kBundleResources, "osc.lua", "osc.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  ExpectSine("osc.wav", 523.25, 0.3, 0);
}

// The same kind of document restored by the component from its saved bytes.
TEST(EditorSound, ComponentPlaysASavedOscillator) {
  WriteFileBytes("osc.velbrin",
                 "velbrin-patch 1\n"
                 "node 1 \"Osc\" 100 100 \"Osc\"\n"
                 "value 1 \"amplitude\" 0.25\n"
                 "value 1 \"pitch\" 440\n"
                 "node 2 \"Output\" 300 150 \"Out 1\"\n"
                 "channel 2 0\n"
                 "node 3 \"Output\" 300 50 \"Out 2\"\n"
                 "channel 3 1\n"
                 "cable 1 \"out\" 2 \"out\"\n"
                 "cable 1 \"out\" 3 \"out\"\n");
  ChildResult r = RunProgram(VELBRIN_HOST_PROGRAM, {"--resources", kBundleResources, "--seconds", "1", "--save",
                                             "saved.velbrin", "osc.velbrin", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  ExpectSine("out.wav", 440.0, 0.25, 0);
  // Saved back by the scripts with the view added, nothing else changed.
  std::ifstream in("saved.velbrin", std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.substr(0, 28), "velbrin-patch 1\nview 1 0 0\nn");
}

// A note from the host reaches the "MidiNote" node's voice: its pitch drives
// the oscillator, its velocity the level (1 for every note: the node's
// velocity sensitivity is off unless a script turns it on).
TEST(EditorSound, HostNoteReachesAMidiNoteVoice) {
  WriteFileBytes("note.velbrin",
                 "velbrin-patch 1\n"
                 "node 1 \"MidiNote\" 100 100 \"MidiNote\"\n"
                 "node 2 \"Osc\" 200 100 \"Osc\"\n"
                 "node 3 \"Output\" 300 150 \"Out 1\"\n"
                 "channel 3 0\n"
                 "node 4 \"Output\" 300 50 \"Out 2\"\n"
                 "channel 4 1\n"
                 "cable 1 \"pitch\" 2 \"pitch\"\n"
                 "cable 1 \"velocity\" 2 \"amplitude\"\n"
                 "cable 2 \"out\" 3 \"out\"\n"
                 "cable 2 \"out\" 4 \"out\"\n");
  WriteFileBytes("notes.txt", "0.1 90 4c 40\n");  // note 76 (659.26 Hz), velocity 64
  ChildResult r = RunProgram(VELBRIN_HOST_PROGRAM, {"--resources", kBundleResources, "--seconds", "1", "--midi",
                                             "notes.txt", "note.velbrin", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  std::vector<float> out = ReadChannel("out.wav", 0);
  ASSERT_EQ(out.size(), 44100u);
  EXPECT_LT(Rms(out, 0, 4000), 1e-6);  // silent before the note
  ExpectSine("out.wav", 440.0 * std::pow(2.0, 7.0 / 12.0), 1.0, 4500);
}

// Notes recorded into a "Notes" node play over the transport: two notes
// back to back on one voice (the second starts where the first ends), then
// silence. (The node's eight voices reach the output through PolyToMono.)
TEST(EditorSound, RecordedNotesPlayOverTheTransport) {
  WriteFileBytes("notes.velbrin",
                 "velbrin-patch 1\n"
                 "node 1 \"Notes\" 100 100 \"Notes\"\n"
                 "note 1 0 0.25 440 0.8\n"
                 "note 1 0.25 0.5 660 0.4\n"
                 "node 2 \"Osc\" 200 100 \"Osc\"\n"
                 "node 3 \"PolyToMono\" 300 100 \"PolyToMono\"\n"
                 "node 4 \"Output\" 400 100 \"Out 1\"\n"
                 "channel 4 0\n"
                 "cable 1 \"pitch\" 2 \"pitch\"\n"
                 "cable 1 \"velocity\" 2 \"amplitude\"\n"
                 "cable 2 \"out\" 3 \"in\"\n"
                 "cable 3 \"out\" 4 \"out\"\n");
  ChildResult r = RunProgram(VELBRIN_HOST_PROGRAM, {"--resources", kBundleResources, "--seconds", "1", "--play",
                                             "notes.velbrin", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  std::vector<float> out = ReadChannel("out.wav", 0);
  ASSERT_EQ(out.size(), 44100u);
  struct Part {
    size_t from, to;
    double frequency, amplitude;
  };
  for (const Part& p : {Part{200, 10800, 440.0, 0.8}, Part{11200, 21800, 660.0, 0.4}}) {
    std::vector<float> part(out.begin() + long(p.from), out.begin() + long(p.to));
    EXPECT_NEAR(ZeroCrossingFrequency(part, 44100.0), p.frequency, p.frequency * 0.002) << p.from;
    EXPECT_NEAR(Db(Rms(part, 0, part.size()) / SineRms(p.amplitude)), 0.0, 0.1) << p.from;
  }
  EXPECT_LT(Rms(out, 22200, out.size()), 1e-6);  // silent after the second note
}

// Every example patch of the resources renders through the component: sound
// that is finite, within [-1, 1] and not silent.
TEST(EditorSound, ExamplePatchesRender) {
  WriteSine("in.wav", 330.0, 0.5, 44100);
  WriteFileBytes("notes.txt", "0.05 90 45 64\n0.6 80 45 00\n");
  std::vector<std::string> examples;
  for (const auto& e : fs::directory_iterator(VELBRIN_RESOURCES_DIR))
    if (e.path().extension() == ".velbrin") examples.push_back(e.path().string());
  ASSERT_GE(examples.size(), 3u);
  for (const std::string& example : examples) {
    ChildResult r = RunProgram(VELBRIN_HOST_PROGRAM, {"--resources", kBundleResources, "--input", "in.wav", "--midi",
                                               "notes.txt", example, "out.wav"});
    ASSERT_TRUE(r.Exited(0)) << example << r.out << r.err;
    for (int c : {0, 1}) {
      std::vector<float> out = ReadChannel("out.wav", c);
      ASSERT_EQ(out.size(), 44100u) << example;
      double peak = 0;
      for (float v : out) {
        ASSERT_TRUE(std::isfinite(v)) << example;
        peak = std::fmax(peak, std::fabs(v));
      }
      EXPECT_LE(peak, 1.0) << example;
      EXPECT_GT(Rms(out, 0, out.size()), 0.01) << example << " channel " << c;
    }
  }
}

// A value the engine would keep as an infinity silences what it plays into
// (the whole chord, through the mixer; a delay's channel, dry sound too), so
// a patch setting one is refused naming its line, and nothing is written;
// the largest single-precision values still load and play. A number is
// kept as the float it rounds to: below the bound halfway between the
// largest float and 2^128 (3.4028235e+38 as tools print the largest float)
// it plays as the largest float does, sample for sample; from the bound
// on it rounds to an infinity and is refused.
TEST(EditorSound, ValuesBeyondSinglePrecisionAreRefusedByTheirLine) {
  WriteSine("in.wav", 330.0, 0.5, 44100);
  auto example = [](const char* name) {
    std::ifstream in(std::string(VELBRIN_RESOURCES_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Case {
    const char* patch;
    const char* line;   // a value line of the patch
    const char* value;  // its number instead
    const char* refusal;  // nullptr: it plays
    const char* playsAs = nullptr;  // a value of a case before whose sound it makes
  } cases[] = {
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.5e+38", "line 5: a value is out of range"},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "1e+39", "line 5: a value is out of range"},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "-1e+308", "line 5: a value is out of range"},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.4e+38", nullptr},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.4028234663852886e+38", nullptr},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.4028235e+38", nullptr, "3.4028234663852886e+38"},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.40282347e+38", nullptr, "3.4028234663852886e+38"},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.4028236e+38", "line 5: a value is out of range"},
      {"chord.velbrin", "value 2 \"amplitude\" 0.2", "3.4028235677973366e+38", "line 5: a value is out of range"},
      {"echo.velbrin", "value 2 \"mix\" 0.35", "3.5e+38", "line 7: a value is out of range"},
      {"echo.velbrin", "value 2 \"mix\" 0.35", "3.4e+38", nullptr},
      {"echo.velbrin", "value 2 \"mix\" 0.35", "3.4028234663852886e+38", nullptr},
      {"echo.velbrin", "value 2 \"mix\" 0.35", "3.4028235e+38", nullptr, "3.4028234663852886e+38"},
      {"echo.velbrin", "value 2 \"mix\" 0.35", "-3.4028235677973366e+38", "line 7: a value is out of range"},
  };
  std::map<std::string, std::vector<std::vector<float>>> heard;  // by patch and value
  for (const Case& k : cases) {
    std::string bytes = example(k.patch);
    const std::string line = k.line;
    const size_t at = bytes.find(line + "\n");
    ASSERT_NE(at, std::string::npos) << k.patch << " lacks " << line;
    bytes.replace(at, line.size(), line.substr(0, line.rfind(' ') + 1) + k.value);
    WriteFileBytes("changed.velbrin", bytes);
    fs::remove("out.wav");
    const std::string what = std::string(k.patch) + " with " + k.value;
    ChildResult r = RunProgram(VELBRIN_HOST_PROGRAM, {"--resources", kBundleResources, "--input", "in.wav",
                                                      "--seconds", "1", "changed.velbrin", "out.wav"});
    if (k.refusal) {
      EXPECT_TRUE(r.Exited(1)) << what << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(k.refusal), std::string::npos) << what << ": " << r.out << r.err;
      EXPECT_FALSE(fs::exists("out.wav")) << what;
      continue;
    }
    ASSERT_TRUE(r.Exited(0)) << what << r.out << r.err;
    std::vector<std::vector<float>>& channels = heard[what];
    for (int c : {0, 1}) {
      std::vector<float> out = ReadChannel("out.wav", c);
      ASSERT_EQ(out.size(), 44100u) << what;
      EXPECT_GT(Rms(out, 0, out.size()), 0.01) << what << " channel " << c;
      channels.push_back(out);
    }
    if (k.playsAs) {
      const auto like = heard.find(std::string(k.patch) + " with " + k.playsAs);
      ASSERT_NE(like, heard.end()) << what;
      EXPECT_TRUE(channels == like->second) << what << " does not play as " << k.playsAs;
    }
  }
}

// A hosted unit sounds from the first block at the rate the render runs at:
// MDA Overdrive at its defaults passes a quiet sine unchanged, through a
// script's patch in velbrin-render and a saved document in velbrin-host.
// Each output block is measured against the same sine sent straight to the
// outputs.
TEST(EditorSound, HostedUnitSoundsFromTheFirstBlockAtEveryRate) {
  const std::string overdrive = "David Robillard: MDA Overdrive";
  if (!Lv2Catalog::Get().Find(overdrive)) GTEST_SKIP() << "mda-lv2 is not installed";
  WriteFileBytes("unit.lua",
                 "local patch = NewAudioPatch()\n"
                 "local osc = patch:NewNode('Osc')\n"
                 "osc:GetInput('pitch'):SetFallback(1000)\n"
                 "osc:GetInput('amplitude'):SetFallback(0.05)\n"
                 "local outs = {osc:GetOutput('out'), osc:GetOutput('out')}\n"
                 "if arg[1] == 'unit' then\n"
                 "  local unit = NewAudioAUNode(patch, '" + overdrive + "')\n"
                 "  assert(unit:IsValid())\n"
                 "  for c = 1, 2 do unit:GetInput('Input ' .. (c - 1)):Connect(outs[c]) end\n"
                 "  outs = {unit:GetOutput('Output 0'), unit:GetOutput('Output 1')}\n"
                 "end\n"
                 "for c = 1, 2 do\n"
                 "  patch:NewOutput('Out ' .. c, c - 1):GetInput('out'):Connect(outs[c])\n"
                 "end\n"
                 "engine:SetPatch(patch)\n");
  const std::string head =
      "velbrin-patch 1\n"
      "node 1 \"Osc\" 100 100 \"Osc\"\nvalue 1 \"amplitude\" 0.05\nvalue 1 \"pitch\" 1000\n"
      "node 3 \"Output\" 300 150 \"Out 1\"\nchannel 3 0\n"
      "node 4 \"Output\" 300 50 \"Out 2\"\nchannel 4 1\n";
  WriteFileBytes("direct.velbrin", head + "cable 1 \"out\" 3 \"out\"\ncable 1 \"out\" 4 \"out\"\n");
  WriteFileBytes("unit.velbrin", head + "node 2 \"Unit\" 200 100 \"MDA Overdrive\"\n"
                                   "unit 2 \"" + overdrive + "\" -\n"
                                   "cable 1 \"out\" 2 \"Input 0\"\ncable 1 \"out\" 2 \"Input 1\"\n"
                                   "cable 2 \"Output 0\" 3 \"out\"\ncable 2 \"Output 1\" 4 \"out\"\n");
  const size_t block = 512, blocks = 8;
  for (const char* rate : {"22050", "48000", "96000"}) {
    const std::vector<std::string> common = {"--quiet", "--rate", rate, "--block", std::to_string(block),
                                             "--frames", std::to_string(block * blocks)};
    struct Run {
      const char* program;
      std::vector<std::string> direct, unit;
    } runs[] = {
        {VELBRIN_RENDER_PROGRAM, {"unit.lua", "direct.wav", "direct"}, {"unit.lua", "unit.wav", "unit"}},
        {VELBRIN_HOST_PROGRAM,
         {"--resources", kBundleResources, "direct.velbrin", "direct.wav"},
         {"--resources", kBundleResources, "unit.velbrin", "unit.wav"}},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(run.program) + " at " + rate + " Hz");
      for (const auto* args : {&run.direct, &run.unit}) {
        std::vector<std::string> all = common;
        all.insert(all.end(), args->begin(), args->end());
        ChildResult r = RunProgram(run.program, all);
        ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
      }
      for (int c : {0, 1}) {
        std::vector<float> direct = ReadChannel("direct.wav", c), unit = ReadChannel("unit.wav", c);
        ASSERT_EQ(direct.size(), block * blocks);
        ASSERT_EQ(unit.size(), direct.size());
        for (size_t b = 0; b < blocks; ++b) {
          const double reference = Rms(direct, b * block, (b + 1) * block);
          ASSERT_GT(reference, 0.01);
          EXPECT_NEAR(Db(Rms(unit, b * block, (b + 1) * block) / reference), 0.0, 0.1)
              << "channel " << c << " block " << b;
        }
      }
    }
  }
}
