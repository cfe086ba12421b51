// velbrin-render: renders a patch offline into a WAV file.
//
//   velbrin-render [options] script.lua output.wav [script args...]
//
// The script builds a patch with the system's Lua classes and hands it to
// the global `engine` (engine:SetPatch(p)). The engine then renders the
// given length block by block, optionally reading its input from a sound
// file, and the program prints each output channel's peak and RMS and the
// file it wrote. With --input and no length given, the length is the
// input's own: what its header says, and never more than it holds (a FLAC
// whose header holds no total is read until it ends). An --input of "-"
// is standard input. An input through a pipe (`generate | velbrin-render
// --input - ...`, a named pipe, a socket, a device) is kept in a temporary
// file in $TMPDIR, which has no name, and read from there: it gives what
// the same bytes give from a file, in every format the sound library reads
// (a header's placeholder length plays what arrived; one that claims less
// stops at its claim), and is read no further than the run needs (a length
// given, or a claim), as soon as that has come.
//
//   --seconds S     length in seconds
//   --frames N      length in frames (default with --input: the input's own length)
//   --rate R        sample rate in whole Hz (default 44100, or the input's rate)
//   --block B       frames per block (default 512)
//   --channels C    output channels (default 2)
//   --input FILE    a sound file whose channels become the engine's input ("-":
//                   standard input)
//   --format F      float (default), pcm16 or pcm24
//   --play          render with the transport playing from 0
//   --quiet         no progress line
//   --resources DIR the resources folder
//
// The script runs in a state prepared as the editor's, and reads the user's
// settings file as the editor does (GetKnobControl()).
//
// File reads the script starts (a "Sample" node's LoadFile) end before the
// first block, so a render is a function of its inputs.
//
// The output is written to a temporary file beside it and renamed into place
// only when the render succeeded, so a failed render leaves any earlier file
// as it was. An output that is a pipe or a character device gets the file's
// bytes once the render succeeded (they wait in $TMPDIR meanwhile, and a
// folder there that cannot take them, not there or full, is named).
// One that names a descriptor
// (/dev/stdout, /dev/fd/N) gets them through that descriptor (appended to
// `>> job.log`), never by replacing the file it leads to; a copy through
// that fails (a reader gone, a full disk) leaves a log it appended to at
// the length it had, and a descriptor that was closed when the program
// started is refused ("standard output is closed"). What the program
// prints never goes into the output: when the output is standard output
// (or standard error), it goes to the other stream. An output that lands
// on an input, however spelt, is refused (exit 2): the script, an --input
// file (each one named, not only the last, which is read), a file already
// in the resources folder (each --resources named) or the user's settings
// file. A named pipe is opened as other tools open it: the script waits for
// its writer, the output for its reader. A write past the file-size limit
// fails as on a full disk ("File too large", exit 1); SIGINT, SIGTERM and
// SIGHUP end it by the signal, at any point, with no temporary left and
// the output as it was.
//
// --help prints the usage on standard output.
// Exits 0 on success, 1 when the script, a file or the resources folder
// fails (an input through a pipe that cannot be kept: "cannot read input
// '/dev/stdin' through a pipe: no temporary file can be made in '/missing'
// (...); give it as a file"), 2 on bad arguments.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "audio/FileReader.h"
#include "audio/HostEngine.h"
#include "platform/FileSettings.h"
#include "tools/common/RenderCommon.h"
#include "tools/common/UsageError.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

using namespace render_common;

struct Options : RenderOptions {
  std::string script;
  std::string output;
  std::vector<std::string> args;
};

// ParseArguments' answer for --help: the usage was printed, exit 0.
constexpr int kHelped = -1;

void PrintUsage(std::ostream& out) {
  out << "usage: velbrin-render " << kRenderOptionsUsage
      << "\n  script.lua output.wav [script args...]\n";
}

int Usage(const std::string& message) { return tool_usage::Error("velbrin-render", message, PrintUsage); }

// Parses the command line; returns 0 or the exit code of a usage error.
int ParseArguments(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    std::string error;
    if (option == "--help" || option == "-h") {
      PrintUsage(std::cout);
      return kHelped;
    }
    int parsed = ParseRenderOption(argc, argv, &i, o, &error);
    if (parsed < 0) return Usage(error);
    if (parsed > 0) continue;
    if (option == "--") {
      ++i;
      break;
    } else if (option.size() > 1 && option[0] == '-') {
      return Usage("unknown option '" + option + "'");
    } else {
      break;
    }
  }
  if (argc - i < 2) return Usage("a script and an output file are needed");
  o->script = argv[i++];
  o->output = argv[i++];
  o->args.assign(argv + i, argv + argc);
  if (o->seconds >= 0 && o->frames >= 0) return Usage("give --seconds or --frames, not both");
  if (o->seconds < 0 && o->frames < 0 && o->input.empty())
    return Usage("give a length (--seconds or --frames) or an --input file");
  return 0;
}

// Runs the script with `arg` set; false on a Lua error, which is printed.
bool RunScript(Lua& lua, const Options& o) {
  lua_State* L = lua.GetState();
  lua_createtable(L, int(o.args.size()), 1);
  lua_pushstring(L, o.script.c_str());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < o.args.size(); ++i) {
    lua_pushstring(L, o.args[i].c_str());
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_setglobal(L, "arg");
  int status = LoadScriptFile(L, o.script.c_str(), FifoOpen::kWait);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* text = lua_tostring(L, -1);
    std::cerr << "velbrin-render: " << (text ? text : "script failed") << "\n";
    lua_pop(L, 1);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FillClosedStandardDescriptors();
  MeetFileSizeLimitAsAnError();
  TakeEndingSignals(OnEndingSignal::kEndAtOnce);
  Options o;
  if (const char* env = getenv("VELBRIN_RESOURCES"); env && *env) o.resources = env;
  else o.resources = VELBRIN_RESOURCES_DIR;
  if (int code = ParseArguments(argc, argv, &o)) return code == kHelped ? 0 : code;
  // The script, and the resources folder read: the default when no
  // --resources was given.
  o.named.AddFile(o.script);
  o.named.AddFolder(o.resources);
  if (o.named.LandsOnOne(o.output)) {
    std::cerr << "velbrin-render: the output '" << o.output << "' is an input file\n";
    return 2;
  }
  if (!KeepStandardStreamsFor({o.output})) {
    std::cerr << "velbrin-render: cannot keep the output apart from what is printed: "
              << std::strerror(errno) << "\n";
    return 1;
  }
  std::error_code resourcesError;
  const std::string resources = std::filesystem::absolute(o.resources, resourcesError).string();
  if (std::string missing = MissingEditorModules(resources); !missing.empty()) {
    std::cerr << "velbrin-render: " << missing << "\n";
    return 1;
  }
  // The user's settings, as the editor reads them.
  InstallUserSettings(false);

  InputSound input;
  unsigned inputChannels = 0;
  const bool lengthGiven = o.frames >= 0 || o.seconds >= 0;
  if (!o.input.empty()) {
    std::string why;
    if (!input.Open(o.input, InputNeed{o.frames, o.seconds}, &why)) {
      std::cerr << "velbrin-render: " << why << "\n";
      return 1;
    }
    const SF_INFO& inInfo = input.Info();
    if (inInfo.channels < 1 || inInfo.channels > kMaxChannels || inInfo.samplerate < 1) {
      std::cerr << "velbrin-render: input '" << o.input << "' has an unusable format\n";
      return 1;
    }
    inputChannels = unsigned(inInfo.channels);
    if (o.rate == 0) o.rate = inInfo.samplerate;
    else if (o.rate != inInfo.samplerate) {
      std::cerr << "velbrin-render: --rate " << o.rate << " differs from the input's rate "
                << inInfo.samplerate << "\n";
      return 2;
    }
  }
  if (o.rate == 0) o.rate = 44100;
  const uint32_t rate = uint32_t(o.rate);
  // Without --seconds or --frames the input sets the length: what its
  // header says, and never more than it holds. -1: until it ends (a FLAC
  // whose header holds no total).
  const long long total = o.frames >= 0    ? o.frames
                          : o.seconds >= 0 ? (long long)std::llround(o.seconds * rate)
                                           : input.KnownFrames();

  RefPtr<HostEngine> engine(new HostEngine());
  std::string error;
  if (!engine->SetStreamFormat(rate, inputChannels, unsigned(o.channels), &error)) {
    std::cerr << "velbrin-render: " << error << "\n";
    return 2;
  }
  // Room for the render's blocks before the script makes its patch (longer
  // blocks than the engine's longest are rendered in pieces).
  engine->SetMaxBlockSize(unsigned(std::min<long long>(o.block, AudioEngine::kMaxBlockSize)));
  if (o.play) engine->StartPlayhead();

  int result = 0;
  {
    Lua lua;
    if (!PrepareEditorState(lua, resources, &error)) {
      std::cerr << "velbrin-render: " << error << std::endl;
      return 1;
    }
    lua.Push(WeakPtr<AudioEngine>(engine.get()));
    lua_setglobal(lua.GetState(), "engine");
    if (!RunScript(lua, o)) return 1;
    // Files the script began to read (a "Sample" node's LoadFile) are in
    // before the first block: the render depends on its inputs only.
    AudioFileReader::WaitForStartedReads();
    // The script may have kept its patch only in a local; the engine holds
    // patches weakly, so the render holds the one it plays.
    RefPtr<AudioPatch> playing;
    if (WeakPtr<AudioPatch> current = engine->GetPatch()) playing = RefPtr<AudioPatch>(current.Get());
    // An offline render starts with the script's patch at full level.
    engine->FinishFades();

    SF_INFO outInfo{};
    outInfo.samplerate = int(rate);
    outInfo.channels = int(o.channels);
    outInfo.format = SF_FORMAT_WAV | o.format;
    if (rate > 0x7fffffffu || !sf_format_check(&outInfo)) {
      std::cerr << "velbrin-render: a WAV file cannot hold this format\n";
      return 2;
    }
    TemporaryOutput temporary("velbrin-render", FifoOpen::kWait);
    SoundFile output;
    int fd = temporary.Create(o.output);
    if (fd < 0 || !output.OpenWrite(fd, &outInfo)) {
      std::cerr << "velbrin-render: cannot write '" << o.output << "': "
                << (fd < 0 ? temporary.Reason() : temporary.WriteReason(sf_strerror(nullptr)))
                << "\n";
      return 1;
    }

    const size_t block = size_t(o.block);
    const size_t outChannels = size_t(o.channels);
    std::vector<float> in(block * std::max(inputChannels, 1u), 0.0f);
    std::vector<float> out(block * outChannels, 0.0f);
    std::vector<double> peak(outChannels, 0.0), sumSquares(outChannels, 0.0);
    // The progress needs a length known ahead: given, or a file's.
    const bool progress =
        !o.quiet && (lengthGiven || !input.Streamed()) && total > 30LL * rate;
    int lastTenth = 0;
    long long done = 0;
    bool inputLeft = input.get() != nullptr;
    while (lengthGiven ? done < total : inputLeft && (total < 0 || done < total)) {
      size_t n = total < 0 ? block : size_t(std::min<long long>(block, total - done));
      if (inputChannels) {
        sf_count_t got = inputLeft ? sf_readf_float(input.get(), in.data(), sf_count_t(n)) : 0;
        if (got < sf_count_t(n)) {
          inputLeft = false;
          // The input ends here: without a length given, so does the
          // render, its last block what the input held.
          if (!lengthGiven) {
            if (got == 0) break;
            n = size_t(got);
          }
          std::fill(in.begin() + long(got) * inputChannels, in.end(), 0.0f);
        }
      }
      AudioNode::StreamInfo info;
      info.frames = uint32_t(n);
      info.sampleRate = rate;
      engine->ProcessSamples(in.data(), out.data(), info);
      engine->CollectDroppedPatches();
      for (size_t f = 0; f < n; ++f)
        for (size_t c = 0; c < outChannels; ++c) {
          double x = out[f * outChannels + c];
          peak[c] = std::max(peak[c], std::fabs(x));
          sumSquares[c] += x * x;
        }
      errno = 0;
      if (sf_writef_float(output.get(), out.data(), sf_count_t(n)) != sf_count_t(n)) {
        std::cerr << "velbrin-render: cannot write '" << o.output
                  << "': " << temporary.WriteReason(output.WriteError()) << "\n";
        return 1;
      }
      done += (long long)n;
      if (progress && done * 10 / total > lastTenth) {
        lastTenth = int(done * 10 / total);
        std::cerr << "rendered " << lastTenth * 10 << "% (" << done / rate << " of "
                  << total / rate << " seconds)\n";
      }
    }
    errno = 0;
    if (!output.Close()) {
      std::cerr << "velbrin-render: cannot write '" << o.output
                << "': " << temporary.WriteReason(output.WriteError()) << "\n";
      return 1;
    }
    if (!temporary.MoveTo(o.output)) {
      std::cerr << "velbrin-render: cannot write '" << o.output << "': " << temporary.Reason()
                << "\n";
      return 1;
    }
    for (size_t c = 0; c < outChannels; ++c) {
      double rms = done > 0 ? std::sqrt(sumSquares[c] / double(done)) : 0.0;
      std::printf("channel %zu: peak %.6f rms %.6f\n", c + 1, peak[c], rms);
    }
    std::error_code pathError;
    std::filesystem::path written = std::filesystem::absolute(o.output, pathError);
    std::printf("wrote %s (%lld frames, %lld channels, %u Hz)\n",
                (pathError ? o.output : written.string()).c_str(), done, o.channels, rate);
    std::fflush(stdout);
  }  // the script's patches go with its state, before the engine
  return result;
}
