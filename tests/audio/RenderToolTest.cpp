#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../dsp/SoundMeasure.h"
#include "AiffWriter.h"
#include "ChildProcess.h"
#include "support/StreamSweep.h"
#include "support/StreamedSounds.h"
#include "support/StreamedWav.h"

namespace {

ChildResult Render(std::vector<std::string> args) { return RunProgram(VELBRIN_RENDER_PROGRAM, args); }

// A script that makes `patch`, a "Thru" node from each of two input
// channels to the same output channel, and leaves setting it to the caller.
constexpr char kThruPatch[] = R"(
    local patch = NewAudioPatch()
    for channel = 0, 1 do
      local thru = patch:NewNode("Thru")
      thru:GetInput("in"):Connect(patch:NewInput("Input " .. channel, channel):GetOutput("in"))
      patch:NewOutput("Output " .. channel, channel):GetInput("out"):Connect(thru:GetOutput("out"))
    end
)";

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void WriteWav(const std::string& path, int channels, int rate, int format,
              const std::vector<float>& samples) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, samples.data(), sf_count_t(samples.size() / channels));
  sf_close(f);
}

std::vector<float> ReadWav(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
  if (!f) return {};
  std::vector<float> samples(size_t(info->frames) * info->channels);
  sf_readf_float(f, samples.data(), info->frames);
  sf_close(f);
  return samples;
}

}  // namespace

TEST(RenderToolTest, BadArgumentsAndInputsFailClearly) {
  WriteFile("empty.lua", "");
  WriteFile("broken.lua", "error('no patch here')");
  WriteFile("garbage.wav", "this is not a sound file");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "a script and an output file are needed"},
      {{"empty.lua"}, 2, "a script and an output file are needed"},
      {{"empty.lua", "out.wav"}, 2, "give a length"},
      {{"--seconds", "1", "--frames", "5", "empty.lua", "out.wav"}, 2, "not both"},
      {{"--rate", "0", "--frames", "5", "empty.lua", "out.wav"}, 2, "--rate needs"},
      // A fractional rate is refused, not rounded down.
      {{"--rate", "1.9", "--frames", "5", "empty.lua", "out.wav"}, 2, "--rate needs a whole"},
      {{"--rate", "44100.5", "--frames", "5", "empty.lua", "out.wav"}, 2, "--rate needs a whole"},
      {{"--block", "0", "--frames", "5", "empty.lua", "out.wav"}, 2, "--block needs"},
      {{"--channels", "x", "--frames", "5", "empty.lua", "out.wav"}, 2, "--channels needs"},
      {{"--frames", "-3", "empty.lua", "out.wav"}, 2, "--frames needs"},
      {{"--format", "mp3", "--frames", "5", "empty.lua", "out.wav"}, 2, "unknown format"},
      {{"--bogus", "empty.lua", "out.wav"}, 2, "unknown option '--bogus'"},
      {{"--input", "missing.wav", "empty.lua", "out.wav"}, 1, "cannot read input 'missing.wav'"},
      {{"--input", "garbage.wav", "empty.lua", "out.wav"}, 1, "cannot read input"},
      {{"--frames", "5", "broken.lua", "out.wav"}, 1, "no patch here"},
      {{"--frames", "5", "missing.lua", "out.wav"}, 1, "missing.lua"},
      {{"--frames", "5", "empty.lua", "no-such-dir/out.wav"}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    ChildResult r = Render(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_TRUE(r.Exited(c.code)) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
}

// With no patch the render is silence of the asked length and format.
TEST(RenderToolTest, RendersTheAskedLengthAndReportsLevels) {
  WriteFile("silent.lua", "assert(engine:Alive()); assert(arg[1] == 'x')");
  ChildResult r = Render({"--frames", "1000", "--rate", "48000", "--block", "300", "--channels",
                          "3", "--format", "pcm16", "silent.lua", "out.wav", "x"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.out.find("channel 3: peak 0.000000 rms 0.000000"), std::string::npos) << r.out;
  SF_INFO info;
  std::vector<float> samples = ReadWav("out.wav", &info);
  EXPECT_EQ(info.frames, 1000);
  EXPECT_EQ(info.channels, 3);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (float x : samples) ASSERT_EQ(x, 0.0f);

  // A long render prints its progress.
  r = Render({"--seconds", "40", "--rate", "1000", "--channels", "1", "silent.lua", "long.wav",
              "x"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.err.find("rendered 50% (20 of 40 seconds)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rendered 100%"), std::string::npos) << r.err;
}

// An input file sets the length and the rate; a --rate that differs is refused.
TEST(RenderToolTest, InputFileSetsLengthAndRate) {
  WriteFile("none.lua", "");
  WriteWav("in.wav", 2, 22050, SF_FORMAT_PCM_16, std::vector<float>(2 * 777, 0.5f));
  ChildResult r = Render({"--input", "in.wav", "--channels", "1", "none.lua", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  SF_INFO info;
  ReadWav("out.wav", &info);
  EXPECT_EQ(info.frames, 777);
  EXPECT_EQ(info.samplerate, 22050);
  r = Render({"--input", "in.wav", "--rate", "44100", "none.lua", "out.wav"});
  EXPECT_TRUE(r.Exited(2));
  EXPECT_NE(r.err.find("differs from the input's rate 22050"), std::string::npos) << r.err;
}

// The bundled demo patch (the main job's default) renders a chord that is
// neither silent nor beyond full scale, the same on both channels.
TEST(RenderToolTest, DemoPatchRenders) {
  const char* resources = getenv("VELBRIN_RESOURCES");
  ASSERT_TRUE(resources && *resources);
  ChildResult r = Render({"--seconds", "0.5", "--channels", "2", std::string(resources) + "/demo.lua",
                          "demo.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.out.find("demo.wav (22050 frames, 2 channels, 44100 Hz)"), std::string::npos) << r.out;
  SF_INFO info;
  std::vector<float> samples = ReadWav("demo.wav", &info);
  ASSERT_EQ(info.frames, 22050);
  double peak = 0, sum = 0;
  for (size_t f = 0; f < size_t(info.frames); ++f) {
    ASSERT_TRUE(std::isfinite(samples[2 * f]));
    ASSERT_EQ(samples[2 * f], samples[2 * f + 1]) << "frame " << f;
    peak = std::max(peak, double(std::fabs(samples[2 * f])));
    sum += double(samples[2 * f]) * samples[2 * f];
  }
  double rms = std::sqrt(sum / double(info.frames));
  EXPECT_GT(peak, 0.3);
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(rms, 0.1);
  char line[64];
  std::snprintf(line, sizeof line, "channel 1: peak %.6f rms %.6f", peak, rms);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// The sample demo plays the first channel of the AIFF file it is given from
// the first frame, and again from every period of its clock, on both
// channels.
TEST(RenderToolTest, SampleDemoPlaysItsFile) {
  const char* resources = getenv("VELBRIN_RESOURCES");
  ASSERT_TRUE(resources && *resources);
  std::vector<int64_t> values;
  for (int i = 0; i < 1000; i++) {
    values.push_back(1000 * (i % 7 + 1));
    values.push_back(-20000);
  }
  ASSERT_TRUE(WriteBytes("sound.aiff", EncodeAiff(IntegerAiff(2, 16, values))));
  ChildResult r = Render({"--seconds", "0.5", std::string(resources) + "/sample-demo.lua",
                          "sample.wav", "sound.aiff", "0.25"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.out.find("sample-demo: sound.aiff, 2 channel(s), 1000 frames"), std::string::npos)
      << r.out;
  SF_INFO info;
  std::vector<float> samples = ReadWav("sample.wav", &info);
  ASSERT_EQ(info.frames, 22050);
  std::vector<float> left;
  for (size_t f = 0; f < size_t(info.frames); ++f) {
    ASSERT_EQ(samples[2 * f], samples[2 * f + 1]) << "frame " << f;
    left.push_back(samples[2 * f]);
  }
  // The clock's second edge falls on frame 11025, give or take the rounding
  // of its running time.
  size_t restart = 1000;
  while (restart < left.size() && left[restart] == 0.0f) restart++;
  EXPECT_NEAR(double(restart), 11025.0, 2.0);
  for (size_t start : {size_t(0), restart}) {
    for (size_t i = 0; i < 1000 && start + i < left.size(); i++)
      ASSERT_EQ(left[start + i], float(values[2 * i]) / 32768.0f) << start << " + " << i;
  }
}

// A file that a script starts reading on the node's own thread (LoadFile)
// is in before the first block: every render plays the file from frame 0,
// never the node's default tone, however long the read takes.
TEST(RenderToolTest, RendersWaitForTheFilesAScriptStartsReading) {
  // A long file (its read takes longer than the short render itself), a
  // ramp of distinct values.
  std::vector<int64_t> values(2000000);
  for (size_t i = 0; i < values.size(); i++) values[i] = int64_t(i % 2000) * 16 - 16000;
  ASSERT_TRUE(WriteBytes("long.aiff", EncodeAiff(IntegerAiff(1, 16, values))));
  WriteFile("load.lua",
            "local patch = NewAudioPatch()\n"
            "local sample = NewAudioSampleNode(patch)\n"
            "sample:LoadFile(arg[1])\n"
            "sample:GetInput('trigger'):SetFallback(1)\n"
            "patch:NewOutput('Left', 0):GetInput('out'):Connect(sample:GetOutput('out'))\n"
            "engine:SetPatch(patch)\n");
  for (int run = 0; run < 3; run++) {
    ChildResult r = Render({"--frames", "2048", "--channels", "1", "load.lua", "out.wav", "long.aiff"});
    ASSERT_TRUE(r.Exited(0)) << r.err;
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    SF_INFO info;
    std::vector<float> samples = ReadWav("out.wav", &info);
    ASSERT_EQ(samples.size(), 2048u);
    for (size_t i = 0; i < samples.size(); i++)
      ASSERT_EQ(samples[i], float(values[i]) / 32768.0f) << "run " << run << ", frame " << i;
  }
}

// The "Osc" node measured on what velbrin-render writes: at 440 Hz every
// waveform has its fundamental within 0.01 %, and sawtooths high in the range
// keep their loudest non-harmonic partial below -40 dB. The level stays
// below full scale so the engine's clamp does not take part.
TEST(RenderToolTest, OscillatorSoundMeasuredOnRenders) {
  WriteFile("osc.lua", R"(
    local patch = NewAudioPatch()
    local osc = patch:NewNode("Osc")
    osc:GetInput("pitch"):SetFallback(tonumber(arg[1]))
    osc:GetInput("waveform"):SetFallback(tonumber(arg[2]))
    osc:GetInput("amplitude"):SetFallback(0.5)
    patch:NewOutput("Output", 0):GetInput("out"):Connect(osc:GetOutput("out"))
    engine:SetPatch(patch)
  )");
  auto render = [](const std::string& pitch, const std::string& waveform, const char* frames) {
    ChildResult r = Render({"--frames", frames, "--channels", "1", "--quiet", "osc.lua", "osc.wav",
                            pitch, waveform});
    EXPECT_TRUE(r.Exited(0)) << r.err;
    SF_INFO info;
    return ReadWav("osc.wav", &info);
  };
  const struct {
    const char* waveform;
    const char* name;
  } shapes[] = {{"0", "sine"}, {"1.5", "square"}, {"2.5", "triangle"}, {"4", "sawtooth"}};
  for (const auto& shape : shapes) {
    std::vector<float> sound = render("440", shape.waveform, "44100");
    ASSERT_EQ(sound.size(), 44100u) << shape.name;
    double f = ZeroCrossingFrequency(sound, 44100);
    EXPECT_NEAR(f, 440.0, 440.0 * 1e-4) << shape.name;
    std::printf("%s 440 Hz rendered: fundamental %.4f Hz\n", shape.name, f);
  }
  for (const char* pitch : {"1000", "3000", "5000"}) {
    std::vector<float> sound = render(pitch, "4", "16384");
    ASSERT_EQ(sound.size(), 16384u) << pitch;
    PartialReport r = MeasurePartials(sound, std::stod(pitch), 44100);
    EXPECT_LT(r.AliasDb(), -40.0) << pitch << " Hz saw, worst alias at " << r.worstAliasHz << " Hz";
    std::printf("saw %s Hz rendered: loudest non-harmonic %.1f dB at %.0f Hz\n", pitch, r.AliasDb(),
                r.worstAliasHz);
  }
}

// A patch of "Thru" nodes from each input channel to the same output channel
// gives back the input file sample for sample, across blocks that do not
// divide the length; SetPatch with anything but a patch is a script error.
TEST(RenderToolTest, ThruPatchReproducesItsInput) {
  WriteFile("thru.lua", std::string(kThruPatch) + R"(
    for _, wrong in ipairs({42, "patch", {}, patch:NewNode("Thru")}) do
      local ok, message = pcall(engine.SetPatch, engine, wrong)
      assert(not ok, tostring(wrong))
      assert(type(message) == "string")
    end
    engine:SetPatch(patch)
  )");
  std::vector<float> in(2 * 1001);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(0.37 * double(i)) * 0.999);
  in[0] = -1.0f;
  in[1] = 1.0f;
  in[2] = 0.0f;
  in[3] = -0.0f;
  WriteWav("in.wav", 2, 48000, SF_FORMAT_FLOAT, in);
  ChildResult r = Render({"--input", "in.wav", "--block", "128", "--channels", "2", "thru.lua",
                          "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  SF_INFO info;
  std::vector<float> out = ReadWav("out.wav", &info);
  EXPECT_EQ(info.samplerate, 48000);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << "sample " << i;
}

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the working directory, hidden ones included.
std::vector<std::string> Listing() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// An output that is the input file, however it is spelt, is refused before
// anything is read or written; a render that fails leaves an earlier output
// as it was, and no temporary file behind.
TEST(RenderToolTest, NeverDestroysTheInputOrAnEarlierOutput) {
  WriteFile("none.lua", "");
  WriteWav("in.wav", 1, 8000, SF_FORMAT_PCM_16, std::vector<float>(100, 0.25f));
  ASSERT_EQ(mkdir("sub", 0700), 0);
  ASSERT_EQ(link("in.wav", "sub/hard.wav"), 0);
  ASSERT_EQ(symlink("../in.wav", "sub/soft.wav"), 0);
  const std::string before = ReadBytes("in.wav");
  const std::string absolute = std::filesystem::absolute("in.wav").string();
  for (const std::string& output : {std::string("in.wav"), std::string("./in.wav"),
                                    std::string("sub/../in.wav"), absolute,
                                    std::string("sub/hard.wav"), std::string("sub/soft.wav")}) {
    ChildResult r = Render({"--input", "in.wav", "none.lua", output});
    EXPECT_TRUE(r.Exited(2)) << output << "\n" << r.err;
    EXPECT_NE(r.err.find("is an input file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes("in.wav"), before) << output;
  }

  // Standard input on the output's own file, named "-" as /dev/stdin.
  for (const std::string& input : {std::string("-"), std::string("/dev/stdin")}) {
    ChildResult r = RunProgram(VELBRIN_RENDER_PROGRAM, {"--input", input, "none.lua", "in.wav"}, "in.wav");
    EXPECT_TRUE(r.Exited(2)) << input << "\n" << r.err;
    EXPECT_NE(r.err.find("is an input file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes("in.wav"), before) << input;
  }

  // A good render, then failing ones over it: the good file stays.
  ASSERT_TRUE(Render({"--input", "in.wav", "none.lua", "out.wav"}).Exited(0));
  WriteFile("broken.lua", "error('half way')");
  const std::string good = ReadBytes("out.wav");
  const std::vector<std::string> listing = Listing();
  EXPECT_TRUE(Render({"--input", "in.wav", "broken.lua", "out.wav"}).Exited(1));
  EXPECT_TRUE(Render({"--frames", "5", "--channels", "256", "--rate", "4294967295", "none.lua",
                      "out.wav"}).Exited(2));
  EXPECT_EQ(ReadBytes("out.wav"), good);
  EXPECT_EQ(Listing(), listing);

  // The renamed file gets the mode a new file gets, not the temporary's.
  struct stat st;
  ASSERT_EQ(stat("out.wav", &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A WAV output into a pipe: `velbrin-render ... /dev/stdout | sox - ...`
// hands sox the whole file (its head is written last, so the render goes
// through a temporary file first), the same sound as a render into a file;
// what the program and the script print goes to standard error, never into
// the pipe.
TEST(RenderToolTest, WritesWavIntoAPipeThroughStandardOutput) {
  if (system("command -v sox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sox is not installed (scripts/deps.sh installs it)";
  WriteFile("osc.lua", R"(
    local patch = NewAudioPatch()
    local osc = patch:NewNode("Osc")
    osc:GetInput("pitch"):SetFallback(440)
    osc:GetInput("amplitude"):SetFallback(0.5)
    patch:NewOutput("Output", 0):GetInput("out"):Connect(osc:GetOutput("out"))
    print("osc: 440 Hz")
    engine:SetPatch(patch)
  )");
  ChildResult r = RunProgram("/bin/bash",
                             {"-c",
                              "set -o pipefail; \"$0\" --frames 22050 --channels 1 osc.lua "
                              "/dev/stdout | sox -D -t wav - piped.wav",
                              VELBRIN_RENDER_PROGRAM});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_NE(r.err.find("osc: 440 Hz"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("wrote /dev/stdout (22050 frames, 1 channels, 44100 Hz)"), std::string::npos)
      << r.err;
  ASSERT_TRUE(Render({"--frames", "22050", "--channels", "1", "osc.lua", "file.wav"}).Exited(0));
  SF_INFO info;
  const std::vector<float> file = ReadWav("file.wav", &info);
  const std::vector<float> piped = ReadWav("piped.wav", &info);
  EXPECT_EQ(info.samplerate, 44100);
  ASSERT_EQ(piped.size(), file.size());
  for (size_t i = 0; i < file.size(); ++i) ASSERT_NEAR(piped[i], file[i], 1e-6) << "frame " << i;
  EXPECT_NEAR(ZeroCrossingFrequency(piped, 44100), 440.0, 440.0 * 1e-3);
}

// An output that names standard output (/dev/stdout) is written through
// it, never by replacing the file it leads to: appended to a log standard
// output appends to, written from the start of a file it was opened on
// (`>`), and refused when standard output was closed at start (the input
// recording then took its number), with the input and the log kept byte
// for byte.
TEST(RenderToolTest, StandardOutputIsWrittenThroughNeverReplaced) {
  WriteFile("none.lua", "print('from the script')");
  std::vector<float> samples(400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 50) / 100.0f;
  WriteWav("in.wav", 1, 8000, SF_FORMAT_PCM_16, samples);
  const std::string input = ReadBytes("in.wav");
  ASSERT_TRUE(Render({"--input", "in.wav", "none.lua", "file.wav"}).Exited(0));
  SF_INFO info;
  const std::vector<float> rendered = ReadWav("file.wav", &info);
  ASSERT_EQ(rendered.size(), 800u);  // two channels

  const std::string log = "earlier line 1\nearlier line 2\n";
  struct Case {
    const char* redirect;
    int exit;
    std::string message;  // a part of what the program says on standard error
    std::string kept;     // what job.log holds before the WAV file
  } cases[] = {
      {">> job.log", 0, "wrote /dev/stdout (400 frames", log},
      {"> job.log", 0, "wrote /dev/stdout (400 frames", ""},
      {">&-", 1, "velbrin-render: cannot write '/dev/stdout': standard output is closed", log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    WriteFile("job.log", log);
    ChildResult r = RunProgram(
        "/bin/bash",
        {"-c", std::string("\"$0\" --input in.wav none.lua /dev/stdout ") + c.redirect,
         VELBRIN_RENDER_PROGRAM});
    EXPECT_TRUE(r.Exited(c.exit)) << r.status << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes("in.wav"), input);
    const std::string written = ReadBytes("job.log");
    ASSERT_EQ(written.substr(0, c.kept.size()), c.kept);
    if (c.exit != 0) {
      EXPECT_EQ(written, log);
      continue;
    }
    // The rest is the WAV file alone: the program's lines went to
    // standard error.
    EXPECT_NE(r.err.find("from the script"), std::string::npos) << r.err;
    WriteFile("tail.wav", written.substr(c.kept.size()));
    EXPECT_EQ(ReadWav("tail.wav", &info), rendered);
  }
}

// A resources folder without the modules the state needs is named, with what
// it lacks, whether it comes from --resources or the environment.
TEST(RenderToolTest, ResourcesFolderWithoutModulesFailsClearly) {
  WriteFile("none.lua", "");
  ASSERT_EQ(mkdir("bare", 0700), 0);
  const std::string bare = std::filesystem::absolute("bare").string();
  ChildResult r = Render({"--resources", "bare", "--frames", "5", "none.lua", "out.wav"});
  EXPECT_TRUE(r.Exited(1)) << r.err;
  EXPECT_NE(r.err.find("the resources folder '" + bare + "' lacks testVec2.luajit, testVec3.luajit"),
            std::string::npos)
      << r.err;
  r = RunInChild([&] {
    setenv("VELBRIN_RESOURCES", bare.c_str(), 1);
    execl(VELBRIN_RENDER_PROGRAM, VELBRIN_RENDER_PROGRAM, "--frames", "5", "none.lua", "out.wav",
          static_cast<char*>(nullptr));
    _exit(127);
  });
  EXPECT_TRUE(r.Exited(1)) << r.err;
  EXPECT_NE(r.err.find("'" + bare + "' lacks"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists("out.wav"));
}

// "Notes" plays its curves over the transport: rendered while playing, the
// output does not depend on the block size, sample for sample (blocks of
// 4096 frames run the node's time computation in slices).
TEST(RenderToolTest, NotesCurvesDoNotDependOnTheBlockSize) {
  WriteFile("notes.lua", R"(
    local patch = NewAudioPatch()
    local notes = NewAudioNotesNode(patch)
    local function curve(mode, knots)
      local s = AudioSpline()
      for _, k in ipairs(knots) do s:Insert(k[1], k[2]) end
      s:SetMode(mode)
      return s
    end
    notes:SetSplines(0, curve("Linear", {{0, -0.4}, {0.05, 0.4}, {0.11, -0.2}, {0.3, 0.3}}),
                        curve("Held", {{0, 0.1}, {0.02, 0.3}, {0.07, 0.2}, {0.2, 0.45}}))
    notes:SetSplines(5, curve("Linear", {{0.01, 0.2}, {0.02, -0.3}, {0.2, 0.1}}),
                        curve("Linear", {{0, 0}, {0.3, 0.5}}))
    for channel, name in ipairs({"pitch", "velocity"}) do
      local mix = patch:NewNode("PolyToMono")
      mix:GetInput("in"):Connect(notes:GetOutput(name))
      patch:NewOutput("Output " .. channel, channel - 1):GetInput("out"):Connect(mix:GetOutput("out"))
    end
    engine:SetPatch(patch)
  )");
  auto render = [](const char* block) {
    ChildResult r = Render({"--frames", "12388", "--block", block, "--play", "--quiet", "notes.lua", "notes.wav"});
    EXPECT_TRUE(r.Exited(0)) << r.err;
    SF_INFO info;
    return ReadWav("notes.wav", &info);
  };
  const std::vector<float> whole = render("4096");
  ASSERT_EQ(whole.size(), 2u * 12388);
  float low = 1, high = -1;
  for (float s : whole) low = std::min(low, s), high = std::max(high, s);
  EXPECT_LT(low, -0.1f);
  EXPECT_GT(high, 0.3f);
  for (const char* block : {"1024", "64"}) {
    const std::vector<float> other = render(block);
    ASSERT_EQ(other.size(), whole.size()) << block;
    size_t differ = 0;
    for (size_t i = 0; i < whole.size(); i++) differ += whole[i] != other[i];
    EXPECT_EQ(differ, 0u) << "blocks of " << block;
  }
}

namespace {

// What a run printed on standard output before the line naming the file it
// wrote: each channel's peak and RMS.
std::string Levels(const std::string& out) { return out.substr(0, out.find("wrote ")); }

// What a run printed of the file it wrote, its name aside: "(N frames, C
// channels, R Hz)".
std::string WrittenLength(const std::string& out) {
  const size_t wrote = out.find("wrote ");
  return wrote == std::string::npos ? std::string() : out.substr(out.find('(', wrote));
}

}  // namespace

// A WAV input that arrives through a pipe (standard input or a named pipe),
// its header holding a placeholder or a length longer than what arrives,
// plays for its own length: the output file is the one the same samples
// give from a regular file with a true header, byte for byte, and so are
// the levels printed, however the writer paces its bytes. A length given
// pads or cuts it as it does a file; a regular file whose header claims
// more than it holds plays what it holds, as it always did.
TEST(RenderToolTest, StreamedInputPlaysForItsOwnLength) {
  using namespace streamed_wav;
  WriteFile("thru.lua", std::string(kThruPatch) + "engine:SetPatch(patch)\n");
  // 3072 frames: six blocks of 512, or six of 500 and one of 72.
  const int frames = 3072;
  std::vector<int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    samples.push_back(int16_t(std::lround(30000.0 * std::sin(0.031 * i))));
    samples.push_back(int16_t(i * 21 - 32768));
  }
  WriteFile("in.wav", Pcm16Wav(2, 22050, samples));
  const uint64_t longer = uint64_t(samples.size()) * 2 + 4000;  // 1000 frames more than arrive
  struct Case {
    const char* what;
    Feed feed;
    bool regular;  // the bytes in a regular file, not a pipe
    uint64_t riff, data;
    Writer writer;
    std::vector<std::string> length;  // the options that set the length and the block
    long long written;
  } cases[] = {
      {"standard input, short placeholder", Feed::kStandardInput, false, kShortPlaceholder,
       kShortPlaceholder, {}, {"--block", "500"}, frames},
      {"standard input, long placeholder, slow writer", Feed::kStandardInput, false,
       kLongPlaceholder, kLongPlaceholder, {5, std::chrono::milliseconds(40)}, {"--block", "500"},
       frames},
      {"named pipe, long placeholder", Feed::kNamedPipe, false, kLongPlaceholder, kLongPlaceholder,
       {}, {"--block", "500"}, frames},
      {"named pipe, short placeholder, slow writer, whole blocks", Feed::kNamedPipe, false,
       kShortPlaceholder, kShortPlaceholder, {4, std::chrono::milliseconds(40)}, {"--block", "512"},
       frames},
      {"standard input, a header longer than the sound", Feed::kStandardInput, false, 36 + longer,
       longer, {}, {"--block", "500"}, frames},
      {"standard input, padded to --frames", Feed::kStandardInput, false, kShortPlaceholder,
       kShortPlaceholder, {}, {"--block", "500", "--frames", "5000"}, 5000},
      {"standard input, cut at --seconds", Feed::kStandardInput, false, kLongPlaceholder,
       kLongPlaceholder, {}, {"--block", "500", "--seconds", "0.1"}, 2205},
      {"regular file, long placeholder", Feed::kStandardInput, true, kLongPlaceholder,
       kLongPlaceholder, {}, {"--block", "500"}, frames},
  };
  // The render of the true file with the same options (its file and
  // levels), once for each.
  std::map<std::vector<std::string>, std::pair<std::string, std::string>> references;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!references.count(c.length)) {
      std::vector<std::string> args = c.length;
      args.insert(args.end(), {"--input", "in.wav", "thru.lua", "file.wav"});
      ChildResult r = Render(args);
      ASSERT_TRUE(r.Exited(0)) << r.err;
      references[c.length] = {WithoutPeakTime(ReadBytes("file.wav")), Levels(r.out)};
    }
    const auto& [file, levels] = references[c.length];
    const std::string bytes = Pcm16Wav(2, 22050, samples, c.riff, c.data);
    std::vector<std::string> args = c.length;
    const std::string input = c.regular                      ? "claims.wav"
                              : c.feed == Feed::kNamedPipe ? "stream.fifo"
                                                            : "/dev/stdin";
    args.insert(args.end(), {"--input", input, "thru.lua", "streamed.wav"});
    ChildResult r;
    if (c.regular) {
      WriteFile("claims.wav", bytes);
      r = Render(args);
    } else {
      r = RunStreamed(VELBRIN_RENDER_PROGRAM, args, bytes, c.feed, c.writer, "stream.fifo");
    }
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    if (!r.Exited(0)) continue;
    SF_INFO info;
    ReadWav("streamed.wav", &info);
    EXPECT_EQ(info.frames, c.written);
    EXPECT_NE(r.out.find("(" + std::to_string(c.written) + " frames, 2 channels, 22050 Hz)"),
              std::string::npos)
        << r.out;
    const std::string streamed = WithoutPeakTime(ReadBytes("streamed.wav"));
    EXPECT_TRUE(streamed == file) << "the output's " << streamed.size()
                                  << " bytes differ from the true file's " << file.size();
    EXPECT_EQ(Levels(r.out), levels);
    EXPECT_FALSE(std::filesystem::exists("stream.fifo"));
  }
}

// velbrin-render's progress line needs the length ahead: a stream that
// plays for its own length prints none, a length given or a regular file's
// has it as always.
TEST(RenderToolTest, StreamedInputOfUnknownLengthPrintsNoProgress) {
  using namespace streamed_wav;
  WriteFile("none.lua", "");
  const std::vector<int16_t> samples(31000, 1000);  // 31 seconds at 1000 Hz
  const std::string bytes = Pcm16Wav(1, 1000, samples, kShortPlaceholder, kShortPlaceholder);
  ChildResult r = RunStreamed(VELBRIN_RENDER_PROGRAM, {"--input", "/dev/stdin", "none.lua", "out.wav"},
                              bytes, Feed::kStandardInput);
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.out.find("(31000 frames, 2 channels, 1000 Hz)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("rendered"), std::string::npos) << r.err;

  r = RunStreamed(VELBRIN_RENDER_PROGRAM,
                  {"--seconds", "40", "--input", "/dev/stdin", "none.lua", "out.wav"}, bytes,
                  Feed::kStandardInput);
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.err.find("rendered 50% (20 of 40 seconds)"), std::string::npos) << r.err;

  WriteFile("in.wav", Pcm16Wav(1, 1000, samples));
  r = Render({"--input", "in.wav", "none.lua", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_NE(r.err.find("rendered 100% (31 of 31 seconds)"), std::string::npos) << r.err;
}

namespace {

// While it lives, TMPDIR names `folder` for the programs the test starts.
class TemporaryFolderNamed {
public:
  explicit TemporaryFolderNamed(const std::string& folder) {
    if (const char* before = getenv("TMPDIR")) _before = before, _had = true;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderNamed() {
    if (_had) setenv("TMPDIR", _before.c_str(), 1);
    else unsetenv("TMPDIR");
  }

private:
  std::string _before;
  bool _had = false;
};

}  // namespace

namespace {

// Renders the case's file into file.wav (*file), then, with the same
// length, its stream as its writer sends it into streamed.wav, through the
// patch thru.lua.
ChildResult RenderFileAndStream(const streamed_sounds::StreamCase& c, ChildResult* file,
                                streamed_wav::WriterEnd* ended = nullptr) {
  WriteFile("file.in", c.file);
  std::vector<std::string> args = c.length;
  args.insert(args.end(), {"--quiet", "--input", "file.in", "thru.lua", "file.wav"});
  *file = Render(args);
  if (!file->Exited(0)) return *file;
  args = c.length;
  args.insert(args.end(), {"--quiet", "--input", c.InputName("stream.in"), "thru.lua", "streamed.wav"});
  return streamed_wav::RunStreamed(VELBRIN_RENDER_PROGRAM, args, c.stream, c.feed, c.writer, "stream.in",
                                   streamed_wav::kFileSizeLimit, streamed_wav::kRunLimit, ended);
}

}  // namespace

// Every codec the sound library reads from a file gives, through a pipe,
// what its file gives: IMA ADPCM, whose decoder reads on past the end of a
// stream as silence, under a header that claims more (the placeholders
// writers into a pipe leave, or twenty times what follows), and the codecs
// and formats the library cannot decode from a stream at all (FLAC, GSM
// 6.10, mono IMA ADPCM, CAF). A header that claims less than follows stops
// at its claim, as the file does. A FLAC whose header holds no total gives,
// from a pipe or from a regular file, what it gives with its total. A
// length given reads an endless writer no further than it needs. Each run
// is bounded in time and in the size of what it writes, so one that would
// render without end fails instead.
TEST(RenderToolTest, EveryCodecThroughAPipeGivesWhatItsFileGives) {
  using namespace streamed_wav;
  using namespace streamed_sounds;
  WriteFile("thru.lua", std::string(kThruPatch) + "engine:SetPatch(patch)\n");
  const std::string ima = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, Tones(2, 8158));
  const std::string ima48 = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 48000, Tones(2, 17760));
  const std::string imaMono = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, Tones(1, 8158));
  const std::string gsm = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, Tones(1, 4000));
  const std::string flac = SoundFileBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, Tones(2, 30000));
  const std::string caf = SoundFileBytes(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 48000, Tones(2, 8158));
  const std::string pcm = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, Tones(1, 5000));
  for (const std::string* bytes : {&ima, &ima48, &imaMono, &gsm, &flac, &caf, &pcm})
    ASSERT_FALSE(bytes->empty()) << "the sound library wrote no file";
  // A header that claims less than follows (what Python's wave module
  // leaves writing into a pipe: the length of its first frames written).
  const std::string claimsLess = WithWavLengths(pcm, {36 + 2000, 2000, 0});
  const std::string claimsNone = WithWavLengths(pcm, {36, 0, 0});
  const EndlessWav endless = Endless(ima);
  // Claims less than follows, from a writer that never stops: plain samples
  // in a WAV and an AIFF file, and IMA ADPCM, whose frames the library
  // counts by its blocks.
  const EndlessWav pcmClaim = EndlessClaim(claimsLess, claimsLess.find("data") + 8);
  const std::string aiff = SoundFileBytes(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 8000, Tones(2, 1000));
  const EndlessWav aiffClaim = EndlessClaim(aiff, aiff.find("SSND") + 16);
  const EndlessWav imaClaim = EndlessClaim(ima, ima.find("data") + 8);
  // IMA ADPCM from a writer that pauses inside the block that holds the
  // last frame a length needs: a decoder makes a whole block of a short
  // read, so frames counted from what arrived then hold bytes not come.
  const std::string imaLong = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, Tones(2, 80000));
  const ImaBlocks blocks = ImaBlocksOf(imaLong);
  const size_t pauseAt = 65536;
  const long long lastBlock = (long long)((pauseAt - blocks.start) / blocks.bytes);
  // Up to the block's last frame, whose bytes come last.
  const long long imaFrames = (lastBlock + 1) * blocks.frames;
  char imaSeconds[32];
  std::snprintf(imaSeconds, sizeof imaSeconds, "%.9f", double(imaFrames) / 22050);
  const Writer pausingInTheBlock{2, std::chrono::milliseconds(500), 0, false, pauseAt};
  const StreamCase cases[] = {
      {"IMA ADPCM stereo at 22050 Hz, sox's placeholders", ima, WithWavLengths(ima, kSoxPlaceholders),
       Feed::kStandardInput, {}, {}},
      {"IMA ADPCM stereo at 48000 Hz, all ones, named pipe", ima48, WithWavLengths(ima48, kAllOnes),
       Feed::kNamedPipe, {}, {}},
      {"IMA ADPCM stereo, data and frames twenty times what follows", ima,
       WithWavLengths(ima, {}, 20), Feed::kStandardInput, {}, {}},
      {"IMA ADPCM mono, slow writer", imaMono, WithWavLengths(imaMono, kSoxPlaceholders),
       Feed::kStandardInput, {4, std::chrono::milliseconds(30)}, {}},
      {"GSM 6.10", gsm, WithWavLengths(gsm, kSoxPlaceholders), Feed::kStandardInput, {}, {}},
      {"FLAC, named pipe", flac, flac, Feed::kNamedPipe, {}, {}},
      {"FLAC without its total", flac, WithoutFlacTotal(flac), Feed::kStandardInput, {}, {}},
      {"FLAC without its total, a regular file", flac, WithoutFlacTotal(flac), Feed::kRegularFile, {}, {}},
      {"FLAC, cut at --frames", flac, flac, Feed::kStandardInput, {}, {"--frames", "1000"}},
      {"CAF", caf, caf, Feed::kStandardInput, {}, {}},
      {"PCM, a header that claims less than follows", claimsLess, claimsLess,
       Feed::kStandardInput, {}, {}},
      {"PCM, a data size of 0", claimsNone, claimsNone, Feed::kNamedPipe, {}, {}},
      {"IMA ADPCM from an endless writer, cut at --frames", endless.file, endless.stream,
       Feed::kStandardInput, endless.writer, {"--frames", "20000"}},
      {"IMA ADPCM from an endless writer, cut at --seconds", endless.file, endless.stream,
       Feed::kNamedPipe, endless.writer, {"--seconds", "1"}},
      {"IMA ADPCM, the writer pausing in the block of the last frame needed", imaLong, imaLong,
       Feed::kStandardInput, pausingInTheBlock, {"--frames", std::to_string(imaFrames)}},
      {"IMA ADPCM, the same at --seconds", imaLong, imaLong, Feed::kNamedPipe, pausingInTheBlock,
       {"--seconds", imaSeconds}},
      {"PCM, a header that claims less, from an endless writer", pcmClaim.file, pcmClaim.stream,
       Feed::kStandardInput, pcmClaim.writer, {}},
      {"AIFF, a header that claims less, from an endless writer", aiffClaim.file, aiffClaim.stream,
       Feed::kStandardInput, aiffClaim.writer, {}},
      {"IMA ADPCM, a header that claims less, from an endless writer", imaClaim.file, imaClaim.stream,
       Feed::kNamedPipe, imaClaim.writer, {}},
      {"PCM, a header that claims less, from an endless writer, longer --seconds", pcmClaim.file,
       pcmClaim.stream, Feed::kStandardInput, pcmClaim.writer, {"--seconds", "2"}},
      // Standard input as "-", whatever it is, and a socket however named;
      // a file on standard input read where it is.
      {"GSM 6.10, - on a pipe", gsm, WithWavLengths(gsm, kSoxPlaceholders), Feed::kStandardInput,
       {}, {}, "-"},
      {"FLAC, - on a socket", flac, flac, Feed::kSocket, {}, {}},
      {"IMA ADPCM from an endless writer, /dev/stdin on a socket, cut at --frames", endless.file,
       endless.stream, Feed::kSocket, endless.writer, {"--frames", "20000"}, "/dev/stdin"},
      {"CAF, - on a regular file", caf, caf, Feed::kFileOnStandardInput, {}, {}},
      {"PCM, /dev/fd/0 on a regular file", claimsLess, claimsLess, Feed::kFileOnStandardInput, {}, {},
       "/dev/fd/0"},
      // Standard input that its parent left non-blocking, the writer
      // pausing: the read waits for it.
      {"GSM 6.10, - on a non-blocking pipe", gsm, WithWavLengths(gsm, kSoxPlaceholders),
       Feed::kNonBlockingPipe, {3, std::chrono::milliseconds(100)}, {}},
      {"FLAC, /dev/stdin on a non-blocking pipe", flac, flac, Feed::kNonBlockingPipe,
       {2, std::chrono::milliseconds(100)}, {"--frames", "1000"}, "/dev/stdin"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult file;
    ChildResult r = RenderFileAndStream(c, &file);
    ASSERT_TRUE(file.Exited(0)) << file.err;
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    if (!r.Exited(0)) continue;
    EXPECT_EQ(WrittenLength(r.out), WrittenLength(file.out));
    const std::string streamed = WithoutPeakTime(ReadBytes("streamed.wav"));
    const std::string expected = WithoutPeakTime(ReadBytes("file.wav"));
    EXPECT_TRUE(streamed == expected) << "the output's " << streamed.size()
                                      << " bytes differ from the file's " << expected.size();
    EXPECT_EQ(Levels(r.out), Levels(file.out));
  }
}

// Every codec and container the sound library writes, sent through a pipe
// by every kind of writer, with every kind of length, gives what its file
// gives, and the run ends once the bytes it needs have come
// (tests/support/StreamSweep.h).
TEST(RenderToolTest, EveryStreamGivesWhatItsFileGivesOnceItsBytesHaveCome) {
  WriteFile("thru.lua", std::string(kThruPatch) + "engine:SetPatch(patch)\n");
  stream_sweep::Sweep({VELBRIN_RENDER_PROGRAM, {}, {"thru.lua"}}, 0);
}

// The run goes on as soon as the bytes that hold what it needs (its length,
// or the header's claim) have come, whatever the writer does next: it
// pauses without closing, or holds the pipe open once it has sent all;
// after trickling at a live rate or at once. Each writer waits there for
// the run to end (a minute at most); the render does not need it to go
// on, and gives what the file gives. Among them: a CAF file far longer
// than what has come (which the library refuses cut short), a header that
// claims no frames, and a GSM 6.10 WAV whose data chunk ends a byte into
// a block, as sox writes it (the library decodes that block from what the
// file holds of it).
TEST(RenderToolTest, AStreamIsReadNoLongerThanItsLengthNeeds) {
  using namespace streamed_wav;
  using namespace streamed_sounds;
  WriteFile("thru.lua", std::string(kThruPatch) + "engine:SetPatch(patch)\n");
  std::vector<int16_t> samples;
  for (int i = 0; i < 2 * 44100; ++i) samples.push_back(int16_t(std::lround(9000.0 * std::sin(0.01 * i))));
  const std::string pcm = Pcm16Wav(2, 44100, samples, kShortPlaceholder, kShortPlaceholder);
  const std::string ulaw = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, Tones(1, 8000 * 60));
  const std::string gsm = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, Tones(1, 8000 * 60));
  const std::string caf = SoundFileBytes(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100, Tones(2, 44100 * 20));
  // A header alone, that claims no frames (sox's of no sound).
  std::string claimsNone =
      WithWavLengths(SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, Tones(1, 5000)), {36, 0, 0});
  claimsNone.resize(claimsNone.find("data") + 8);
  // GSM 6.10 blocks of 65 bytes, the data chunk a byte longer than its
  // whole blocks.
  std::string gsmOdd = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, Tones(1, 8000 * 3));
  ASSERT_FALSE(ulaw.empty() || gsm.empty() || caf.empty() || claimsNone.empty() || gsmOdd.empty())
      << "the sound library wrote no file";
  const size_t gsmData = gsmOdd.find("data");
  const uint32_t gsmBytes = LittleEndianAt(gsmOdd, gsmData + 4);
  ASSERT_EQ(gsmBytes % 65, 0u);
  gsmOdd = gsmOdd.substr(0, gsmData + 8 + gsmBytes) + gsm.substr(gsm.find("data") + 8 + 65 * 100, 1);
  if (gsmOdd.size() % 2) gsmOdd += '\0';
  PutLittleEndianAt(&gsmOdd, gsmData + 4, gsmBytes + 1);
  PutLittleEndianAt(&gsmOdd, 4, uint32_t(gsmOdd.size() - 8));
  // A writer that sends its bytes as `writer` says up to the last one the
  // length needs (the whole: all of them), then waits.
  auto waitingAfter = [](const std::string& bytes, long long frames, Writer writer) {
    const long long needed = stream_sweep::NeededEnd(bytes, frames);
    writer.unneededFrom = needed < 0 ? bytes.size() : size_t(needed);
    return writer;
  };
  // At the rate of its sound, in twentieths of a second.
  auto live = [](const std::string& bytes, double seconds) {
    const int pieces = int(seconds * 20);
    return Writer{pieces, std::chrono::milliseconds(50), 0, false, bytes.size() / size_t(pieces)};
  };
  const StreamCase cases[] = {
      // 0.1 seconds are 17,684 bytes; then a pause 30,000 bytes in.
      {"PCM, the writer pausing past the length", pcm, pcm, Feed::kStandardInput,
       {1, {}, 0, false, 20, {}, {}, 30000}, {"--seconds", "0.1"}},
      // Half the rate of its sound: a second takes two.
      {"u-law, trickling", ulaw, ulaw, Feed::kNamedPipe,
       waitingAfter(ulaw, 8000, {1200, std::chrono::milliseconds(100)}), {"--seconds", "1"}},
      // At the rate of its sound: a second takes one.
      {"GSM 6.10, trickling", gsm, gsm, Feed::kStandardInput,
       waitingAfter(gsm, 8000, {600, std::chrono::milliseconds(100)}), {"--seconds", "1"}},
      {"CAF of 20 seconds at its live rate", caf, caf, Feed::kStandardInput,
       waitingAfter(caf, 44100, live(caf, 20)), {"--seconds", "1"}},
      {"PCM, a header that claims no frames, the pipe held open", claimsNone, claimsNone, Feed::kStandardInput,
       waitingAfter(claimsNone, -1, {}), {}},
      {"GSM 6.10, a data chunk a byte into a block, the pipe held open", gsmOdd, gsmOdd,
       Feed::kStandardInput, waitingAfter(gsmOdd, -1, {}), {}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult file;
    WriterEnd ended = kAllSent;
    ChildResult r = RenderFileAndStream(c, &file, &ended);
    ASSERT_TRUE(file.Exited(0)) << file.err;
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    EXPECT_NE(ended, kWentOn) << "the render needed more than the first " << c.writer.unneededFrom
                              << " bytes: it outlived the writer's wait after them";
    EXPECT_TRUE(WithoutPeakTime(ReadBytes("streamed.wav")) == WithoutPeakTime(ReadBytes("file.wav")))
        << "the output differs from the file's";
  }
}

// A sound after a long header (a WAV file's LIST or JUNK chunk of tens of
// MiB, a FLAC file's PADDING, an ID3v2 tag) plays through a pipe as from
// its file, also with a length and a writer that pauses in its sound: the
// bound on what a length needs counts from where the sound begins. One
// whose sound has not begun in its first 256 MiB is refused in plain words,
// with nothing written; one that begins there, at the bound, plays.
TEST(RenderToolTest, ASoundAfterALongHeaderPlaysThroughAPipe) {
  using namespace streamed_wav;
  using namespace streamed_sounds;
  WriteFile("thru.lua", std::string(kThruPatch) + "engine:SetPatch(patch)\n");
  const std::string wav = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, Tones(2, 4000));
  ASSERT_FALSE(wav.empty());
  const size_t sound = wav.find("data");
  // A chunk of `bytes` before the sound, the RIFF size grown to match.
  auto withChunk = [&](const char* id, uint32_t bytes) {
    std::string chunk = std::string(id) + std::string(4, '\0') + std::string(bytes, '\0');
    PutLittleEndianAt(&chunk, 4, bytes);
    std::string b = wav.substr(0, sound) + chunk + wav.substr(sound);
    PutLittleEndianAt(&b, 4, uint32_t(b.size() - 8));
    return b;
  };
  // FLAC, with PADDING blocks of `bytes` after its stream information, or
  // behind an ID3v2 tag of `bytes` (its size in its first ten bytes).
  const std::string flac = SoundFileBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, Tones(2, 4000));
  ASSERT_FALSE(flac.empty());
  auto withPadding = [&](uint32_t bytes) {
    const size_t info = 4 + 4 + 34;  // "fLaC", then the stream information block
    const bool last = uint8_t(flac[4]) & 0x80;
    std::string b = flac.substr(0, info);
    b[4] = char(uint8_t(b[4]) & 0x7f);
    for (uint32_t left = bytes; left > 0;) {
      const uint32_t block = std::min(left, (1u << 24) - 1);
      left -= block;
      b += char(1 | (last && left == 0 ? 0x80 : 0));
      for (int shift : {16, 8, 0}) b += char((block >> shift) & 0xff);
      b += std::string(block, '\0');
    }
    return b + flac.substr(info);
  };
  auto behindTag = [&](uint32_t bytes) {
    std::string tag("ID3\4\0\0", 6);
    for (int shift : {21, 14, 7, 0}) tag += char((bytes >> shift) & 0x7f);
    return tag + std::string(bytes, '\0') + flac;
  };
  const std::string longList = withChunk("LIST", 40u << 20), longPadding = withPadding(18u << 20);
  // Where the sound begins.
  const size_t listSound = longList.find("data") + 8, paddingSound = longPadding.size() - (flac.size() - 42);
  // A writer that pauses a little way into the sound, long enough for a run
  // that did not wait for the rest to end first.
  auto pausingAt = [](size_t at) { return Writer{2, std::chrono::milliseconds(500), 0, false, at}; };
  const struct {
    const char* what;
    std::string bytes;
    Writer writer;
    std::vector<std::string> length;
  } cases[] = {
      {"a long LIST chunk", longList, {}, {}},
      {"a long JUNK chunk", withChunk("JUNK", (17u << 20) + 4000), {}, {}},
      {"a long LIST chunk, a length, a pause in the sound", longList, pausingAt(listSound + 1000),
       {"--seconds", "0.5"}},
      {"FLAC with long PADDING, a length, a pause in the sound", longPadding, pausingAt(paddingSound + 1000),
       {"--seconds", "0.5"}},
      {"FLAC behind a long ID3v2 tag", behindTag(17u << 20), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("file.in", c.bytes);
    std::vector<std::string> args = c.length;
    args.insert(args.end(), {"--quiet", "--input", "file.in", "thru.lua", "file.wav"});
    ChildResult file = Render(args);
    ASSERT_TRUE(file.Exited(0)) << file.err;
    args = c.length;
    args.insert(args.end(), {"--quiet", "--input", "-", "thru.lua", "streamed.wav"});
    ChildResult r = RunStreamed(VELBRIN_RENDER_PROGRAM, args, c.bytes, Feed::kStandardInput, c.writer);
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    EXPECT_EQ(Levels(r.out), Levels(file.out));
    EXPECT_EQ(WrittenLength(r.out), WrittenLength(file.out));
    EXPECT_TRUE(WithoutPeakTime(ReadBytes("streamed.wav")) == WithoutPeakTime(ReadBytes("file.wav")));
  }
  unlink("file.in");
  // The bound met exactly: a sound whose data chunk's header ends at 256
  // MiB plays, as its sound plays from a file; one byte further, it is
  // refused.
  WriteFile("file.in", wav);
  ChildResult file = Render({"--quiet", "--input", "file.in", "thru.lua", "file.wav"});
  ASSERT_TRUE(file.Exited(0)) << file.err;
  for (uint32_t past : {0u, 1u}) {
    SCOPED_TRACE(past ? "one byte past the bound" : "at the bound");
    std::string bytes = withChunk("JUNK", (256u << 20) - uint32_t(sound) - 16 + past);
    ASSERT_EQ(bytes.find("data", (256u << 20) - 8), (256u << 20) - 8 + past);
    ChildResult r = RunStreamed(VELBRIN_RENDER_PROGRAM, {"--quiet", "--input", "-", "thru.lua", "streamed.wav"},
                                bytes, Feed::kStandardInput, {}, "unused.in", rlim_t(300) << 20);
    if (past) {
      EXPECT_TRUE(r.Exited(1)) << r.status << "\n" << r.err;
      EXPECT_NE(r.err.find("its first 256 MiB hold no sound the sound library can open"), std::string::npos)
          << r.err;
      continue;
    }
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    EXPECT_EQ(Levels(r.out), Levels(file.out));
    EXPECT_TRUE(WithoutPeakTime(ReadBytes("streamed.wav")) == WithoutPeakTime(ReadBytes("file.wav")));
  }
  // A header and a chunk that never ends.
  std::string endless = wav.substr(0, sound) + "JUNK" + std::string(4 + 4096, '\0');
  PutLittleEndianAt(&endless, sound + 4, 0xfffffff0u);
  Writer forever;
  forever.repeats = true;
  forever.repeatFrom = sound + 8;
  WriteFile("out.wav", "an earlier take");
  ChildResult r = RunStreamed(VELBRIN_RENDER_PROGRAM, {"--quiet", "--input", "-", "thru.lua", "out.wav"},
                              endless, Feed::kStandardInput, forever, "unused.in", rlim_t(300) << 20);
  EXPECT_TRUE(r.Exited(1)) << r.status << "\n" << r.err;
  EXPECT_NE(r.err.find("cannot read input '-' through a pipe: its first 256 MiB hold no sound the sound "
                       "library can open (Error in WAV file. No 'data' chunk marker.); give it as a file"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes("out.wav"), "an earlier take");
}

// A stream that cannot be kept for reading is refused in plain words,
// naming the folder it would be kept in, and the output stays as it was: a
// $TMPDIR that is missing, a temporary past the file-size limit (as on a
// full disk). A stream that is no sound file at all is refused as such a
// file is, not kept until the disk is full.
TEST(RenderToolTest, AStreamThatCannotBeKeptIsRefusedAndChangesNothing) {
  using namespace streamed_wav;
  WriteFile("none.lua", "");
  const std::string wav = Pcm16Wav(2, 44100, std::vector<int16_t>(2 * 44100, 1000),
                                   kShortPlaceholder, kShortPlaceholder);
  const std::string earlier = "an earlier take";
  std::filesystem::create_directory("tmp");
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    const char* what;
    std::string folder;  // TMPDIR
    rlim_t fileSizeLimit;
    std::string expected;
  } cases[] = {
      {"a missing folder", here + "/missing", kFileSizeLimit,
       "cannot read input '/dev/stdin' through a pipe: no temporary file can be made in '" + here +
           "/missing' (No such file or directory); give it as a file"},
      {"a file-size limit", here + "/tmp", 32 << 10,
       "cannot read input '/dev/stdin' through a pipe: its temporary file in '" + here +
           "/tmp' cannot hold it (File too large); give it as a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("out.wav", earlier);
    TemporaryFolderNamed named(c.folder);
    ChildResult r = RunStreamed(VELBRIN_RENDER_PROGRAM, {"--input", "/dev/stdin", "none.lua", "out.wav"},
                                wav, Feed::kStandardInput, {}, "stream.in", c.fileSizeLimit);
    EXPECT_TRUE(r.Exited(1)) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_TRUE(ReadBytes("out.wav") == earlier) << "the output was changed";
    EXPECT_TRUE(std::filesystem::is_empty("tmp"));
  }
  WriteFile("out.wav", earlier);
  ChildResult r = RunStreamed(VELBRIN_RENDER_PROGRAM,
                              {"--seconds", "1", "--input", "/dev/zero", "none.lua", "out.wav"}, "",
                              Feed::kRegularFile, {}, "unused.in");
  EXPECT_TRUE(r.Exited(1)) << r.status << "\n" << r.err;
  EXPECT_NE(r.err.find("cannot read input '/dev/zero': its first 16 MiB are no sound file the sound "
                       "library knows (Format not recognised.)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ReadBytes("out.wav") == earlier) << "the output was changed";
  // Standard input closed when the program started, or open for writing
  // only (a file of its own, which it must not take for a sound).
  WriteFile("written.wav", wav);
  const struct {
    const char* what;
    std::function<void()> start;
    const char* refusal;
  } unreadable[] = {
      {"closed", [] { close(0); }, "cannot read input '-': standard input is closed"},
      {"write-only",
       [] {
         const int fd = open("written.wav", O_WRONLY);
         if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
       },
       "cannot read input '-': standard input is not open for reading"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.what);
    r = RunInChild([&u] {
      u.start();
      ExecProgram(VELBRIN_RENDER_PROGRAM, {"--input", "-", "none.lua", "out.wav"});
    });
    EXPECT_TRUE(r.Exited(1)) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find(u.refusal), std::string::npos) << r.err;
    EXPECT_TRUE(ReadBytes("out.wav") == earlier) << "the output was changed";
  }
  EXPECT_TRUE(ReadBytes("written.wav") == wav);
}
