// velbrin-render: renders a patch offline into a WAV file.
//
//   velbrin-render [options] script.lua output.wav [script args...]
//
// The script builds a patch with the system's Lua classes and hands it to
// the global `engine` (engine:SetPatch(p)). The engine then renders the
// given length block by block, optionally reading its input from a sound
// file, and the program prints each output channel's peak and RMS and the
// file it wrote.
//
//   --seconds S     length in seconds
//   --frames N      length in frames (default with --input: the input's length)
//   --rate R        sample rate in whole Hz (default 44100, or the input's rate)
//   --block B       frames per block (default 512)
//   --channels C    output channels (default 2)
//   --input FILE    a sound file whose channels become the engine's input
//   --format F      float (default), pcm16 or pcm24
//   --play          render with the transport playing from 0
//   --quiet         no progress line
//   --resources DIR the resources folder
//
// The output is written to a temporary file beside it and renamed into place
// only when the render succeeded, so a failed render leaves any earlier file
// as it was. An output that names the input file is refused.
//
// Exits 0 on success, 1 when the script, a file or the resources folder
// fails, 2 on bad arguments.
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

#include "audio/HostEngine.h"
#include "util/Lua.h"
#include "util/FileIO.h"
#include "util/LuaEditorState.h"

namespace {

struct Options {
  std::string script;
  std::string output;
  std::string input;
  std::vector<std::string> args;
  double seconds = -1.0;
  long long frames = -1;
  long long rate = 0;  // 0: not given
  long long block = 512;
  long long channels = 2;
  int format = SF_FORMAT_FLOAT;
  bool play = false;
  bool quiet = false;
  std::string resources;
};

constexpr long long kMaxChannels = 256;
constexpr long long kMaxBlock = 1 << 20;

int Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "velbrin-render: " << message << "\n";
  std::cerr << "usage: velbrin-render [--seconds S | --frames N] [--rate R] [--block B]\n"
               "                      [--channels C] [--input FILE] [--format float|pcm16|pcm24]\n"
               "                      [--play] [--quiet] [--resources DIR]\n"
               "                      script.lua output.wav [script args...]\n";
  return 2;
}

bool ParseInteger(const std::string& text, long long low, long long high, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseNumber(const std::string& text, double low, double high, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno || *end || !std::isfinite(v) || v < low || v > high) return false;
  *value = v;
  return true;
}

// Parses the command line; returns 0 or the exit code of a usage error.
int ParseArguments(int argc, char** argv, Options* o) {
  int i = 1;
  auto value = [&](const std::string& name, std::string* out) {
    if (i + 1 >= argc) return false;
    *out = argv[++i];
    (void)name;
    return true;
  };
  for (; i < argc; ++i) {
    std::string option = argv[i];
    std::string v;
    if (option == "--help" || option == "-h") {
      return Usage("");
    } else if (option == "--seconds") {
      if (!value(option, &v) || !ParseNumber(v, 0.0, 1e7, &o->seconds))
        return Usage("--seconds needs a length from 0 to 10000000");
    } else if (option == "--frames") {
      if (!value(option, &v) || !ParseInteger(v, 0, 1LL << 40, &o->frames))
        return Usage("--frames needs a count of frames");
    } else if (option == "--rate") {
      if (!value(option, &v) || !ParseInteger(v, 1, 4294967295LL, &o->rate))
        return Usage("--rate needs a whole sample rate from 1 to 4294967295");
    } else if (option == "--block") {
      if (!value(option, &v) || !ParseInteger(v, 1, kMaxBlock, &o->block))
        return Usage("--block needs a block size from 1 to 1048576");
    } else if (option == "--channels") {
      if (!value(option, &v) || !ParseInteger(v, 1, kMaxChannels, &o->channels))
        return Usage("--channels needs a channel count from 1 to 256");
    } else if (option == "--input") {
      if (!value(option, &o->input)) return Usage("--input needs a file");
    } else if (option == "--format") {
      if (!value(option, &v)) return Usage("--format needs float, pcm16 or pcm24");
      if (v == "float") o->format = SF_FORMAT_FLOAT;
      else if (v == "pcm16") o->format = SF_FORMAT_PCM_16;
      else if (v == "pcm24") o->format = SF_FORMAT_PCM_24;
      else return Usage("unknown format '" + v + "'");
    } else if (option == "--play") {
      o->play = true;
    } else if (option == "--quiet") {
      o->quiet = true;
    } else if (option == "--resources") {
      if (!value(option, &o->resources)) return Usage("--resources needs a folder");
    } else if (option == "--") {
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
  int status = luaL_loadfile(L, o.script.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* text = lua_tostring(L, -1);
    std::cerr << "velbrin-render: " << (text ? text : "script failed") << "\n";
    lua_pop(L, 1);
    return false;
  }
  return true;
}

class SoundFile {
public:
  ~SoundFile() {
    if (_file) sf_close(_file);
  }
  bool Open(const std::string& path, int mode, SF_INFO* info) {
    _file = sf_open(path.c_str(), mode, info);
    return _file != nullptr;
  }
  // Writes into a file descriptor, which the sound file then owns.
  bool OpenWrite(int fd, SF_INFO* info) {
    _file = sf_open_fd(fd, SFM_WRITE, info, SF_TRUE);
    if (!_file) close(fd);
    return _file != nullptr;
  }
  // Closes the file; false when the last writes failed.
  bool Close() {
    int status = _file ? sf_close(_file) : 0;
    _file = nullptr;
    return status == 0;
  }
  SNDFILE* get() const { return _file; }

private:
  SNDFILE* _file = nullptr;
};

// Whether the two paths name one existing file, however each is spelt.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const char* env = getenv("VELBRIN_RESOURCES"); env && *env) o.resources = env;
  else o.resources = VELBRIN_RESOURCES_DIR;
  if (int code = ParseArguments(argc, argv, &o)) return code;
  if (!o.input.empty() && SameFile(o.input, o.output)) {
    std::cerr << "velbrin-render: the output '" << o.output << "' is the input file\n";
    return 2;
  }
  std::error_code resourcesError;
  const std::string resources = std::filesystem::absolute(o.resources, resourcesError).string();
  if (std::string missing = MissingEditorModules(resources); !missing.empty()) {
    std::cerr << "velbrin-render: " << missing << "\n";
    return 1;
  }

  SoundFile input;
  SF_INFO inInfo{};
  unsigned inputChannels = 0;
  if (!o.input.empty()) {
    if (!input.Open(o.input, SFM_READ, &inInfo)) {
      std::cerr << "velbrin-render: cannot read input '" << o.input << "': " << sf_strerror(nullptr)
                << "\n";
      return 1;
    }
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
  long long total = o.frames >= 0    ? o.frames
                    : o.seconds >= 0 ? (long long)std::llround(o.seconds * rate)
                                     : (long long)inInfo.frames;

  RefPtr<HostEngine> engine(new HostEngine());
  std::string error;
  if (!engine->SetStreamFormat(rate, inputChannels, unsigned(o.channels), &error)) {
    std::cerr << "velbrin-render: " << error << "\n";
    return 2;
  }
  if (o.play) engine->StartPlayhead();

  int result = 0;
  {
    Lua lua;
    PrepareEditorState(lua, resources);
    lua.Push(WeakPtr<AudioEngine>(engine.get()));
    lua_setglobal(lua.GetState(), "engine");
    if (!RunScript(lua, o)) return 1;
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
    TemporaryOutput temporary("velbrin-render");
    SoundFile output;
    int fd = temporary.Create(o.output);
    if (fd < 0 || !output.OpenWrite(fd, &outInfo)) {
      std::cerr << "velbrin-render: cannot write '" << o.output << "': "
                << (fd < 0 ? std::strerror(errno) : sf_strerror(nullptr)) << "\n";
      return 1;
    }

    const size_t block = size_t(o.block);
    const size_t outChannels = size_t(o.channels);
    std::vector<float> in(block * std::max(inputChannels, 1u), 0.0f);
    std::vector<float> out(block * outChannels, 0.0f);
    std::vector<double> peak(outChannels, 0.0), sumSquares(outChannels, 0.0);
    const bool progress = !o.quiet && total > 30LL * rate;
    int lastTenth = 0;
    long long done = 0;
    bool inputLeft = input.get() != nullptr;
    while (done < total) {
      const size_t n = size_t(std::min<long long>(block, total - done));
      if (inputChannels) {
        sf_count_t got = inputLeft ? sf_readf_float(input.get(), in.data(), sf_count_t(n)) : 0;
        if (got < sf_count_t(n)) {
          inputLeft = false;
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
      if (sf_writef_float(output.get(), out.data(), sf_count_t(n)) != sf_count_t(n)) {
        std::cerr << "velbrin-render: writing '" << o.output << "' failed: "
                  << sf_strerror(output.get()) << "\n";
        return 1;
      }
      done += (long long)n;
      if (progress && done * 10 / total > lastTenth) {
        lastTenth = int(done * 10 / total);
        std::cerr << "rendered " << lastTenth * 10 << "% (" << done / rate << " of "
                  << total / rate << " seconds)\n";
      }
    }
    if (!output.Close() || !temporary.MoveTo(o.output)) {
      std::cerr << "velbrin-render: cannot write '" << o.output << "': " << std::strerror(errno)
                << "\n";
      return 1;
    }
    for (size_t c = 0; c < outChannels; ++c) {
      double rms = total > 0 ? std::sqrt(sumSquares[c] / double(total)) : 0.0;
      std::printf("channel %zu: peak %.6f rms %.6f\n", c + 1, peak[c], rms);
    }
    std::error_code pathError;
    std::filesystem::path written = std::filesystem::absolute(o.output, pathError);
    std::printf("wrote %s (%lld frames, %lld channels, %u Hz)\n",
                (pathError ? o.output : written.string()).c_str(), total, o.channels, rate);
    std::fflush(stdout);
  }  // the script's patches go with its state, before the engine
  return result;
}
