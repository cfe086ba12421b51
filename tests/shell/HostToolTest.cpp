// velbrin-host end to end: measured output, MIDI onsets, the picture, the
// saved document, and refused or malformed inputs leaving nothing behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ShellTestUtil.h"
#include "SoundFiles.h"
#include "gfx/Image.h"
#include "support/StreamSweep.h"
#include "support/StreamedSounds.h"
#include "support/StreamedWav.h"

using namespace shell_test;
namespace fs = std::filesystem;

namespace {

ChildResult Host(std::vector<std::string> args) {
  args.insert(args.begin(), {"--resources", std::string(VELBRIN_TEST_BUNDLE) + "/resources"});
  return RunProgram(VELBRIN_HOST_PROGRAM, args);
}

// Leftovers a run may not leave: the outputs and temporaries beside them.
std::vector<std::string> Written() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind(".velbrin-host-", 0) == 0 ||
        e.path().filename() == "out.wav" || e.path().filename() == "saved.velbrin" ||
        e.path().filename() == "picture.png" || e.path().filename() == "out2.wav")
      names.push_back(e.path().filename().string());
  return names;
}

class HostTool : public InItsOwnFolder {};

TEST_F(HostTool, RendersAMeasuredPatchWithItsInput) {
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteSine("in.wav", 440.0, 0.5, 44100);
  ChildResult r = Host({"--input", "in.wav", "--block", "333", "gain.velbrin", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_NE(r.out.find("wrote "), std::string::npos);
  for (int c : {0, 1}) {
    std::vector<float> out = ReadChannel("out.wav", c);
    ASSERT_EQ(out.size(), 44100u);
    EXPECT_NEAR(Db(Rms(out, 0, out.size()) / (0.5 / std::sqrt(2.0))), Db(0.25), 0.1);
    EXPECT_NEAR(ZeroCrossingFrequency(out, 44100.0), 440.0, 440.0 * 0.005);
  }
}

TEST_F(HostTool, MidiOnsetsLandWithinAMillisecond) {
  WriteFileBytes("notes.velbrin", NoteDoc());
  WriteFileBytes("notes.txt",
                 "# seconds status data1 data2\n"
                 "0.1 90 45 64\n"
                 "0.25 80 45 00   # released\n"
                 "\n"
                 "0.4123 90 51 7f\n");
  ChildResult r = Host({"--seconds", "0.6", "--midi", "notes.txt", "notes.velbrin", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  std::vector<float> out = ReadChannel("out.wav", 0);
  ASSERT_EQ(out.size(), size_t(std::llround(0.6 * 44100)));
  // Onsets: the first sample out of silence after each quiet stretch.
  std::vector<double> onsets;
  int quiet = 100;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > 1e-3) {
      if (quiet >= 100) onsets.push_back(double(i) / 44100.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_NEAR(onsets[0], 0.1, 0.001);
  EXPECT_NEAR(onsets[1], 0.4123, 0.001);
  // The second note is an octave above the first (note 0x51).
  EXPECT_NEAR(ZeroCrossingFrequency(std::vector<float>(out.begin() + 18500, out.end()), 44100.0), 880.0, 880.0 * 0.005);
}

TEST_F(HostTool, DrawsThePictureAndSavesTheDocument) {
  const std::string doc = GainDoc(0.75) + "# a comment the scripts keep\n";
  WriteFileBytes("in.velbrin", doc);
  ChildResult r = Host({"--frames", "1000", "--png", "picture.png", "--size", "64x48", "--save",
                        "saved.velbrin", "in.velbrin", "out.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_EQ(FileBytes("saved.velbrin"), doc);
  Image picture("picture.png");
  ASSERT_EQ(picture.GetWidth(), 64);
  ASSERT_EQ(picture.GetHeight(), 48);
  // The test scripts clear with the theme "Midnight" the component sets.
  const Image::Pixel& p = picture.GetPixels()[0];
  EXPECT_NEAR(p.color.r, 0.05f, 0.01f);
  EXPECT_NEAR(p.color.b, 0.15f, 0.01f);

  // No patch: a new document, saved as the scripts make it.
  r = Host({"--frames", "10", "--save", "new.velbrin", "out2.wav"});
  ASSERT_TRUE(r.Exited(0)) << r.err;
  EXPECT_EQ(FileBytes("new.velbrin"), GainDoc(0.5));
}

// A WAV output into a pipe through standard output gets the whole file,
// the same sound as an output into a file; the program's own lines go to
// standard error.
TEST_F(HostTool, WritesWavIntoAPipeThroughStandardOutput) {
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteSine("in.wav", 440.0, 0.5, 44100);
  ASSERT_TRUE(Host({"--input", "in.wav", "gain.velbrin", "file.wav"}).Exited(0));
  ChildResult r = RunProgram(
      "/bin/bash", {"-c", "set -o pipefail; \"$0\" \"$@\" | cat >piped.wav", VELBRIN_HOST_PROGRAM,
                    "--resources", std::string(VELBRIN_TEST_BUNDLE) + "/resources", "--input",
                    "in.wav", "gain.velbrin", "/dev/stdout"});
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_NE(r.err.find("wrote /dev/stdout (44100 frames"), std::string::npos) << r.err;
  for (int c : {0, 1}) {
    const std::vector<float> piped = ReadChannel("piped.wav", c);
    ASSERT_EQ(piped.size(), 44100u) << c;
    EXPECT_TRUE(piped == ReadChannel("file.wav", c)) << "channel " << c;
  }
}

// Runs velbrin-host through bash as `velbrin-host --resources ... ARGS
// SHELL`, SHELL being redirections or more arguments in bash's words.
ChildResult HostInShell(std::vector<std::string> args, const std::string& shell) {
  args.insert(args.begin(), {"-c", "\"$0\" \"$@\" " + shell, VELBRIN_HOST_PROGRAM, "--resources",
                             std::string(VELBRIN_TEST_BUNDLE) + "/resources"});
  return RunProgram("/bin/bash", args);
}

// An output that names standard output (/dev/stdout) is written through
// it, never by replacing the file it leads to: the WAV file, the saved
// document or the picture is appended to a log standard output appends to,
// and each is refused when standard output was closed at start (the input
// recording, or the program's own transcript, then took its number), with
// the input and the log kept byte for byte and nothing left behind.
TEST_F(HostTool, StandardOutputIsWrittenThroughNeverReplaced) {
  const std::string doc = GainDoc(0.25);
  WriteFileBytes("gain.velbrin", doc);
  WriteSine("in.wav", 440.0, 0.5, 4410);
  const std::string input = FileBytes("in.wav");
  ASSERT_TRUE(Host({"--input", "in.wav", "gain.velbrin", "file.wav"}).Exited(0));
  const std::string log = "earlier line 1\nearlier line 2\n";
  enum Tail { kWav, kDocument, kPicture, kNothing };
  struct Case {
    std::vector<std::string> args;
    const char* redirect;
    Tail tail;
  } cases[] = {
      {{"--input", "in.wav", "gain.velbrin", "/dev/stdout"}, ">> job.log", kWav},
      {{"--input", "in.wav", "--save", "/dev/stdout", "gain.velbrin", "out.wav"}, ">> job.log", kDocument},
      {{"--input", "in.wav", "--png", "/dev/stdout", "--size", "8x8", "gain.velbrin", "out.wav"},
       ">> job.log", kPicture},
      {{"--input", "in.wav", "gain.velbrin", "/dev/stdout"}, ">&-", kNothing},
      {{"--input", "in.wav", "--save", "/dev/stdout", "gain.velbrin", "out.wav"}, ">&-", kNothing},
      {{"--input", "in.wav", "--png", "/dev/stdout", "--size", "8x8", "gain.velbrin", "out.wav"},
       ">&-", kNothing},
      {{"--frames", "100", "gain.velbrin", "/dev/stdout"}, ">&-", kNothing},
  };
  for (const Case& c : cases) {
    std::string what = c.redirect;
    for (const std::string& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    WriteFileBytes("job.log", log);
    ChildResult r = HostInShell(c.args, c.redirect);
    EXPECT_EQ(FileBytes("in.wav"), input);
    const std::string written = FileBytes("job.log");
    ASSERT_EQ(written.substr(0, log.size()), log);
    const std::string tail = written.substr(log.size());
    switch (c.tail) {
      case kWav:
        WriteFileBytes("tail.wav", tail);
        EXPECT_EQ(ReadChannel("tail.wav", 0), ReadChannel("file.wav", 0));
        break;
      case kDocument: EXPECT_EQ(tail, doc); break;
      case kPicture: {
        WriteFileBytes("tail.png", tail);
        Image picture("tail.png");
        EXPECT_EQ(picture.GetWidth(), 8);
        EXPECT_EQ(picture.GetHeight(), 8);
        break;
      }
      case kNothing:
        EXPECT_TRUE(r.Exited(1)) << r.status << r.err;
        EXPECT_NE(r.err.find("velbrin-host: cannot write '/dev/stdout': standard output is closed"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(tail, "");
        EXPECT_TRUE(Written().empty());
        continue;
    }
    EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
    EXPECT_NE(r.err.find("wrote "), std::string::npos) << r.err;
    for (const std::string& name : Written()) fs::remove(name);
  }
}

// The patch and the MIDI file may be pipes (`<(generate-patch)`), read up
// to their bounds as files are: the same sound and document as from files.
TEST_F(HostTool, ReadsThePatchAndMidiFromPipes) {
  WriteFileBytes("notes.velbrin", NoteDoc());
  WriteFileBytes("notes.txt", "0.1 90 45 64\n0.3 80 45 00\n");
  ASSERT_TRUE(Host({"--seconds", "0.4", "--midi", "notes.txt", "--save", "from-file.velbrin",
                    "notes.velbrin", "file.wav"})
                  .Exited(0));
  ChildResult r = HostInShell({"--seconds", "0.4", "--save", "saved.velbrin"},
                              "--midi <(cat notes.txt) <(cat notes.velbrin) out.wav");
  ASSERT_TRUE(r.Exited(0)) << r.status << r.err;
  EXPECT_EQ(FileBytes("saved.velbrin"), FileBytes("from-file.velbrin"));
  const std::vector<float> piped = ReadChannel("out.wav", 0);
  EXPECT_GT(Rms(piped, 0, piped.size()), 0.01);
  EXPECT_EQ(piped, ReadChannel("file.wav", 0));
}

// A WAV input that arrives through a pipe (standard input or a named pipe,
// all at once or from a slow writer), its header holding a placeholder,
// plays for its own length: the output file is the one the same samples
// give from a regular file with a true header, byte for byte, and so are
// the levels printed. Slices cut at MIDI events are cut as they are for
// the file (the patch gates the input with the held note's velocity), and
// a length given pads the input as it does a file's.
TEST_F(HostTool, StreamedInputPlaysForItsOwnLength) {
  using namespace streamed_wav;
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("gate.velbrin",
                 Doc("input 1 0\nmidinote 2 Mono\nnode 3 Mult\noutput 4 0\noutput 5 1\n"
                     "connect 1 in 3 a\nconnect 2 velocity 3 b\n"
                     "connect 3 product 4 out\nconnect 3 product 5 out\n"));
  // Notes on and off inside slices, one where the input ends and one past
  // its end.
  WriteFileBytes("notes.txt",
                 "0.01 90 45 64\n0.03 80 45 00\n0.035 90 48 7f\n"
                 "0.1 80 48 00\n0.1 90 40 40\n0.3 90 40 20\n");
  const int frames = 4410;  // 0.1 seconds at 44100 Hz
  std::vector<int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    samples.push_back(int16_t(std::lround(20000.0 * std::sin(0.02 * i))));
    samples.push_back(int16_t(std::lround(-12000.0 * std::sin(0.05 * i))));
  }
  WriteFileBytes("in.wav", Pcm16Wav(2, 44100, samples));
  const std::vector<std::string> resources = {"--resources",
                                              std::string(VELBRIN_TEST_BUNDLE) + "/resources"};
  struct Case {
    const char* what;
    Feed feed;
    uint32_t placeholder;
    Writer writer;
    std::vector<std::string> options;  // before the input, the patch and the output
    long long written;
  } cases[] = {
      {"standard input, short placeholder", Feed::kStandardInput, kShortPlaceholder, {},
       {"--block", "300"}, frames},
      {"named pipe, long placeholder, slow writer", Feed::kNamedPipe, kLongPlaceholder,
       {4, std::chrono::milliseconds(40)}, {"--block", "300"}, frames},
      {"standard input, long placeholder, MIDI", Feed::kStandardInput, kLongPlaceholder, {},
       {"--midi", "notes.txt"}, frames},
      {"named pipe, short placeholder, MIDI", Feed::kNamedPipe, kShortPlaceholder, {},
       {"--block", "245", "--midi", "notes.txt"}, frames},
      {"standard input, padded to --frames", Feed::kStandardInput, kShortPlaceholder, {},
       {"--frames", "5000"}, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string patch =
        std::find(c.options.begin(), c.options.end(), "--midi") != c.options.end() ? "gate.velbrin"
                                                                                    : "gain.velbrin";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--input", "in.wav", patch, "file.wav"});
    ChildResult file = Host(args);
    ASSERT_TRUE(file.Exited(0)) << file.err;

    args = resources;
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string input = c.feed == Feed::kNamedPipe ? "stream.fifo" : "/dev/stdin";
    args.insert(args.end(), {"--input", input, patch, "out.wav"});
    ChildResult r = RunStreamed(VELBRIN_HOST_PROGRAM, args,
                                Pcm16Wav(2, 44100, samples, c.placeholder, c.placeholder), c.feed,
                                c.writer, "stream.fifo");
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    if (!r.Exited(0)) continue;
    EXPECT_EQ(ReadChannel("out.wav", 0).size(), size_t(c.written));
    EXPECT_NE(r.out.find("(" + std::to_string(c.written) + " frames, 2 channels, 44100 Hz)"),
              std::string::npos)
        << r.out;
    const std::vector<float> left = ReadChannel("out.wav", 0);
    EXPECT_GT(Rms(left, 0, left.size()), 0.01);
    const std::string streamed = WithoutPeakTime(FileBytes("out.wav"));
    const std::string expected = WithoutPeakTime(FileBytes("file.wav"));
    EXPECT_TRUE(streamed == expected) << "the output's " << streamed.size()
                                      << " bytes differ from the true file's " << expected.size();
    EXPECT_EQ(r.out.substr(0, r.out.find("wrote ")), file.out.substr(0, file.out.find("wrote ")));
    EXPECT_FALSE(fs::exists("stream.fifo"));
    for (const std::string& name : Written()) fs::remove(name);
  }
}

// Every codec gives through a pipe what its file gives, in velbrin-host
// too: IMA ADPCM under placeholder lengths, whose decoder reads on past the
// end of a stream as silence, and the formats the sound library cannot
// decode from a stream (FLAC, CAF); a FLAC whose header holds no total, from
// a pipe or a regular file, gives what it gives with its total; and a length
// given reads an endless writer no further than it needs. Each run is
// bounded in time and in what it writes, so one that would render without
// end fails instead.
TEST_F(HostTool, EveryCodecThroughAPipeGivesWhatItsFileGives) {
  using namespace streamed_wav;
  using namespace streamed_sounds;
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  const std::string ima = SoundFileBytes(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 48000, Tones(2, 17760));
  const std::string flac = SoundFileBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 44100, Tones(2, 20000));
  const std::string caf = SoundFileBytes(SF_FORMAT_CAF | SF_FORMAT_FLOAT, 1, 44100, Tones(1, 8158));
  for (const std::string* bytes : {&ima, &flac, &caf})
    ASSERT_FALSE(bytes->empty()) << "the sound library wrote no file";
  const EndlessWav endless = Endless(ima);
  const std::vector<std::string> resources = {"--resources",
                                              std::string(VELBRIN_TEST_BUNDLE) + "/resources"};
  const StreamCase cases[] = {
      {"IMA ADPCM stereo, all ones", ima, WithWavLengths(ima, kAllOnes), Feed::kStandardInput, {}, {}},
      {"IMA ADPCM stereo, sox's placeholders, named pipe", ima, endless.stream, Feed::kNamedPipe, {}, {}},
      {"FLAC without its total", flac, WithoutFlacTotal(flac), Feed::kStandardInput, {}, {}},
      {"FLAC without its total, a regular file", flac, WithoutFlacTotal(flac), Feed::kRegularFile, {}, {}},
      {"CAF", caf, caf, Feed::kStandardInput, {}, {}},
      {"IMA ADPCM from an endless writer, cut at --frames", endless.file, endless.stream,
       Feed::kStandardInput, endless.writer, {"--frames", "40000"}},
      // Standard input as "-", whatever it is, and a socket however named.
      {"FLAC, - on a pipe", flac, flac, Feed::kStandardInput, {}, {}, "-"},
      {"IMA ADPCM, - on a socket", ima, ima, Feed::kSocket, {}, {}},
      {"CAF, /dev/stdin on a socket", caf, caf, Feed::kSocket, {}, {}, "/dev/stdin"},
      {"FLAC, - on a regular file", flac, flac, Feed::kFileOnStandardInput, {}, {}},
      // Standard input that its parent left non-blocking, the writer
      // pausing: the read waits for it.
      {"CAF, - on a non-blocking pipe", caf, caf, Feed::kNonBlockingPipe,
       {3, std::chrono::milliseconds(100)}, {}},
      {"IMA ADPCM, /dev/stdin on a non-blocking pipe", ima, ima, Feed::kNonBlockingPipe,
       {2, std::chrono::milliseconds(100)}, {}, "/dev/stdin"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes("file.in", c.file);
    std::vector<std::string> args = c.length;
    args.insert(args.end(), {"--block", "300", "--input", "file.in", "gain.velbrin", "file.wav"});
    ChildResult file = Host(args);
    ASSERT_TRUE(file.Exited(0)) << file.err;
    args = resources;
    args.insert(args.end(), c.length.begin(), c.length.end());
    const std::string input = c.InputName("stream.in");
    args.insert(args.end(), {"--block", "300", "--input", input, "gain.velbrin", "out.wav"});
    ChildResult r = RunStreamed(VELBRIN_HOST_PROGRAM, args, c.stream, c.feed, c.writer, "stream.in");
    EXPECT_TRUE(r.Exited(0)) << r.status << "\n" << r.err;
    if (!r.Exited(0)) continue;
    EXPECT_EQ(r.out.substr(r.out.find("(")), file.out.substr(file.out.find("(")));
    EXPECT_EQ(r.out.substr(0, r.out.find("wrote ")), file.out.substr(0, file.out.find("wrote ")));
    const std::string streamed = WithoutPeakTime(FileBytes("out.wav"));
    const std::string expected = WithoutPeakTime(FileBytes("file.wav"));
    EXPECT_TRUE(streamed == expected) << "the output's " << streamed.size()
                                      << " bytes differ from the file's " << expected.size();
    for (const std::string& name : Written()) fs::remove(name);
  }
}

// The sweep of streamed inputs in velbrin-host, its lengths in another
// turn than velbrin-render's (tests/support/StreamSweep.h).
TEST_F(HostTool, EveryStreamGivesWhatItsFileGivesOnceItsBytesHaveCome) {
  WriteFileBytes("thru.velbrin", GainDoc(1.0));
  stream_sweep::Sweep(
      {VELBRIN_HOST_PROGRAM, {"--resources", std::string(VELBRIN_TEST_BUNDLE) + "/resources"}, {"thru.velbrin"}}, 1);
}

TEST_F(HostTool, RefusedPatchesLeaveNothing) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", "\x89PNG not a patch at all"},
      {"truncated", GainDoc(0.25).substr(0, 60)},
      {"oversized", std::string(GravelwispAU::kMaxStateBytes + 1, '#')},
      {"empty", ""},
  };
  for (const Case& k : cases) {
    WriteFileBytes("bad.velbrin", k.bytes);
    ChildResult r = Host({"--frames", "100", "--save", "saved.velbrin", "--png", "picture.png",
                          "--size", "8x8", "bad.velbrin", "out.wav"});
    if (k.bytes.empty()) {
      // Empty bytes restore nothing: the new document renders.
      EXPECT_TRUE(r.Exited(0)) << r.err;
      for (const std::string& name : Written()) fs::remove(name);
      continue;
    }
    EXPECT_TRUE(r.Exited(1)) << k.what << " " << r.err;
    EXPECT_FALSE(r.err.empty()) << k.what;
    EXPECT_TRUE(Written().empty()) << k.what;
  }
  // An unreadable patch file and a missing input file are refused too.
  ChildResult r = Host({"--frames", "10", "no-such.velbrin", "out.wav"});
  EXPECT_TRUE(r.Exited(1)) << r.err;
  r = Host({"--input", "no-such.wav", "out.wav"});
  EXPECT_TRUE(r.Exited(1)) << r.err;
  EXPECT_TRUE(Written().empty());
}

TEST_F(HostTool, UsageErrors) {
  WriteFileBytes("bad.txt", "0.1 90 45 64\n# fine\n0.2 90 4 5 6\n");
  WriteFileBytes("status.txt", "0.1 f0 00 00\n");
  WriteFileBytes("minus.txt", "-1 90 45 64\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frames", "10", "--midi", "bad.txt", "out.wav"}, "bad.txt line 3"},
      {{"--frames", "10", "--midi", "status.txt", "out.wav"}, "status.txt line 1"},
      {{"--frames", "10", "--midi", "minus.txt", "out.wav"}, "minus.txt line 1"},
      {{"--frames", "10", "--png", "picture.png", "out.wav"}, "--png and --size"},
      {{"--frames", "10", "--png", "picture.png", "--size", "0x5", "out.wav"}, "--size"},
      {{"--frames", "10", "--bogus", "out.wav"}, "unknown option"},
      {{"--frames", "10"}, "output file"},
      {{"--frames", "10", "a", "b", "c"}, "output file"},
      {{"out.wav"}, "give a length"},
      {{"--frames", "10", "--save", "out.wav", "out.wav"}, "two outputs"},
      // However spelt, whether the file is there yet or not.
      {{"--frames", "10", "--save", "./out.wav", "out.wav"}, "two outputs"},
      {{"--frames", "10", "--png", "./picture.png", "--size", "8x8", "--save", "picture.png",
        "out2.wav"},
       "two outputs"},
  };
  for (const Case& k : cases) {
    ChildResult r = Host(k.args);
    EXPECT_TRUE(r.Exited(2)) << k.message << " " << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_TRUE(Written().empty()) << k.message;
  }
}

}  // namespace
