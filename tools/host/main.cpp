// velbrin-host: hosts the plug-in component on the command line and renders
// a saved patch offline into a WAV file.
//
//   velbrin-host [velbrin-render's options] [--midi FILE] [--png FILE --size WxH]
//                [--save FILE] [patch.velbrin] out.wav
//
// The component ("Quillmore: Velbrin") is opened through the component
// registry, as a host would: its stream formats are set, its input is fed
// by a render callback and it is initialised; the patch file's bytes are
// restored as its saved document (no patch: a new document). One block is
// rendered and dropped (the pre-roll), then the length (an --input file's
// own length: what its header says, and never more than it holds; or
// --seconds/--frames, of silence without an input) is rendered into the
// output. An --input of "-" is standard input. One through a pipe
// (`generate | velbrin-host --input - ...`, a named pipe, a socket, a
// device) is kept in a temporary file in $TMPDIR, which has no name, and
// gives what the same bytes give from a file, in every format the sound
// library reads (docs/tools.md, "Inputs").
//
//   --midi FILE     MIDI events to play: one per line, "seconds status data1
//                   data2" with the three bytes in hex ("0.5 90 3c 64"); a
//                   "#" starts a comment. Blocks are cut at the events' frames.
//   --png FILE      the editor drawn through a headless GL context, as PNG
//   --size WxH      the picture's size in pixels (with --png)
//   --save FILE     the document saved back from the component
//
// The component's editor scripts read the user's settings file as the
// editor does (GetKnobControl()).
//
// Every output is written into a temporary file first (beside its place,
// or, for one written through, in $TMPDIR: a folder there that cannot take
// it, not there or full, is named). When everything succeeded, the
// outputs written through get their bytes first, then the others are
// renamed into place, so a run that fails changes no file: a copy through
// that fails (a reader gone, a full disk) leaves a log it appended to at
// the length it had. An output that is a pipe or a character device is
// written through; one that names a descriptor (/dev/stdout, /dev/fd/N)
// is written through that descriptor (appended to `>> job.log`), never by
// replacing the file it leads to; a descriptor that was closed when the
// program started is refused ("standard output is closed"). Two outputs
// that name one file, however spelt, are refused, and so is an output onto
// an input: the patch, an --input or --midi file (each one named, not only
// the last, which is read), a file already in the resources folder (each
// --resources named) or the user's settings file. What the program prints
// never goes into an output: when an output is standard output (or
// standard error), it goes to the other stream. A named pipe is opened as
// other tools open it: the patch and the MIDI file wait for their writer,
// an output for its reader. The patch and the MIDI file are read as files,
// pipes or devices (`<(generate-patch)`), up to their bounds. --help prints
// the usage on standard output. Exits 0 on success, 1 when a file is
// refused (a patch the component cannot load, an unreadable input, a patch
// or MIDI file larger than its bound: 32 MiB for a patch, 16 MiB for MIDI,
// an output that cannot be written, past the file-size limit among them:
// "File too large"), 2 on usage errors (a malformed MIDI line names its
// line; an output that lands where an input is, "the output 'x' is an input
// file"). SIGINT, SIGTERM and SIGHUP end it by the signal, at any point,
// with no temporary left and every output as it was.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/FileReader.h"
#include "gl/GLRenderer.h"
#include "platform/FileSettings.h"
#include "platform/HeadlessGL.h"
#include "shell/GravelwispAU.h"
#include "tools/common/RenderCommon.h"
#include "tools/common/UsageError.h"
#include "tools/host/HostComponent.h"
#include "util/FileIO.h"
#include "util/Outputs.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitized build's leak checker reads the size of each thread-local
// block a library allocates on demand from the word before it, which for
// the GL driver's compiler library is not a size; walking the threads at
// exit then crashes, depending on nothing but the heap's layout. The
// checker leaves those blocks alone.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

using namespace render_common;

struct Options : RenderOptions {
  std::string patch;
  std::string output;
  std::string midi;
  std::string png;
  std::string save;
  int width = 0, height = 0;
};

struct MidiLine {
  double seconds;
  uint8_t status, data1, data2;
  int line;
};

constexpr size_t kMaxMidiFileBytes = size_t(16) << 20;
constexpr int kMaxPictureSide = 8192;

// ParseArguments' answer for --help: the usage was printed, exit 0.
constexpr int kHelped = -1;

void PrintUsage(std::ostream& out) {
  out << "usage: velbrin-host " << kRenderOptionsUsage
      << "\n  [--midi FILE] [--png FILE --size WxH] [--save FILE] [patch.velbrin] out.wav\n";
}

int Usage(const std::string& message) { return tool_usage::Error("velbrin-host", message, PrintUsage); }

int Refuse(const std::string& message) {
  std::cerr << "velbrin-host: " << message << "\n";
  return 1;
}

bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  long long w = 0, h = 0;
  if (!ParseInteger(text.substr(0, x), 1, kMaxPictureSide, &w) ||
      !ParseInteger(text.substr(x + 1), 1, kMaxPictureSide, &h))
    return false;
  *width = int(w);
  *height = int(h);
  return true;
}

int ParseArguments(int argc, char** argv, Options* o) {
  int i = 1;
  std::vector<std::string> positional;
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
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (option == "--midi") {
      if (!value(&o->midi)) return Usage("--midi needs a file");
      o->named.AddFile(o->midi);
    } else if (option == "--png") {
      if (!value(&o->png)) return Usage("--png needs a file");
    } else if (option == "--size") {
      std::string v;
      if (!value(&v) || !ParseSize(v, &o->width, &o->height))
        return Usage("--size needs WIDTHxHEIGHT, each from 1 to 8192");
    } else if (option == "--save") {
      if (!value(&o->save)) return Usage("--save needs a file");
    } else if (option == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (option.size() > 1 && option[0] == '-') {
      return Usage("unknown option '" + option + "'");
    } else {
      positional.push_back(option);
    }
  }
  if (positional.empty() || positional.size() > 2)
    return Usage("give an optional patch file and an output file");
  if (positional.size() == 2) o->patch = positional[0];
  o->output = positional.back();
  if (o->png.empty() != (o->width == 0)) return Usage("--png and --size go together");
  if (o->seconds >= 0 && o->frames >= 0) return Usage("give --seconds or --frames, not both");
  if (o->seconds < 0 && o->frames < 0 && o->input.empty())
    return Usage("give a length (--seconds or --frames) or an --input file");
  // Two outputs of one name, or an output over an input, would lose data.
  // The inputs: the patch, the files named, and the resources folder read
  // (the default when no --resources was given).
  o->named.AddFile(o->patch);
  o->named.AddFolder(o->resources);
  std::vector<std::string> outputs = {o->output};
  for (const std::string* extra : {&o->png, &o->save})
    if (!extra->empty()) outputs.push_back(*extra);
  for (size_t a = 0; a < outputs.size(); ++a) {
    for (size_t b = a + 1; b < outputs.size(); ++b)
      if (SameOutput(outputs[a], outputs[b]))
        return Usage("two outputs name '" + outputs[a] + "'");
    if (o->named.LandsOnOne(outputs[a]))
      return Usage("the output '" + outputs[a] + "' is an input file");
  }
  return 0;
}

// Reads a whole file, a pipe or a device of at most `limit` bytes (a named
// pipe's writer waited for); false with *error.
bool ReadBounded(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
  std::string why;
  if (ReadFileAtMost(path, limit, bytes, &why, FileKinds::kAny, FifoOpen::kWait)) return true;
  *error = "cannot read '" + path + "': " + why;
  return false;
}

bool ParseHexByte(const std::string& text, unsigned low, unsigned high, uint8_t* out) {
  if (text.empty() || text.size() > 2) return false;
  unsigned v = 0;
  for (char c : text) {
    int d = std::isdigit(uint8_t(c)) ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = v * 16 + unsigned(d);
  }
  if (v < low || v > high) return false;
  *out = uint8_t(v);
  return true;
}

// Reads the MIDI file; 0, or the exit code (with its message printed).
int ReadMidi(const std::string& path, std::vector<MidiLine>* events) {
  std::string text, error;
  if (!ReadBounded(path, kMaxMidiFileBytes, &text, &error)) return Refuse(error);
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    MidiLine e{0.0, 0, 0, 0, number};
    if (w.size() != 4 || !ParseNumber(w[0], 0.0, 1e7, &e.seconds) ||
        !ParseHexByte(w[1], 0x80, 0xef, &e.status) || !ParseHexByte(w[2], 0, 0x7f, &e.data1) ||
        !ParseHexByte(w[3], 0, 0x7f, &e.data2))
      return Usage(path + " line " + std::to_string(number) +
                   ": expected \"seconds status data1 data2\" (status 80-ef, data 00-7f, in hex)");
    events->push_back(e);
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const MidiLine& a, const MidiLine& b) { return a.seconds < b.seconds; });
  return 0;
}

bool WritePng(FILE* file, int width, int height, const std::vector<uint8_t>& rgbaBottomUp) {
  // Made before libpng may jump back past this frame on an error.
  std::vector<uint8_t> row(size_t(width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The editor's picture is opaque (the renderer clears with alpha 0).
  for (int y = height - 1; y >= 0; --y) {
    std::copy_n(rgbaBottomUp.data() + size_t(y) * row.size(), row.size(), row.data());
    for (size_t x = 3; x < row.size(); x += 4) row[x] = 255;
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes bytes to `output` through a temporary file; false with *error.
bool WriteTemporary(TemporaryOutput& temporary, const std::string& output, const char* data,
                    size_t size, std::string* error) {
  int fd = temporary.Create(output);
  if (fd < 0) {
    *error = "cannot write '" + output + "': " + temporary.Reason();
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  std::string why = std::strerror(errno);
  if (!file) close(fd);
  errno = 0;
  if (!file || !CloseWritten(file, fwrite(data, 1, size, file) == size, &why, "a short write")) {
    *error = "cannot write '" + output + "': " + temporary.WriteReason(why);
    return false;
  }
  return true;
}

int Run(const Options& o) {
  if (!KeepStandardStreamsFor({o.output, o.png, o.save}))
    return Refuse(std::string("cannot keep the outputs apart from what is printed: ") +
                  std::strerror(errno));

  // ---- Inputs, all read before anything is opened ----
  std::string patchBytes, error;
  if (!o.patch.empty() && !ReadBounded(o.patch, GravelwispAU::kMaxStateBytes, &patchBytes, &error))
    return Refuse(error);
  std::vector<MidiLine> midi;
  if (!o.midi.empty())
    if (int code = ReadMidi(o.midi, &midi)) return code;

  InputSound input;
  long long rate = o.rate;
  const bool lengthGiven = o.frames >= 0 || o.seconds >= 0;
  if (!o.input.empty()) {
    if (!input.Open(o.input, InputNeed{o.frames, o.seconds}, &error)) return Refuse(error);
    const SF_INFO& inInfo = input.Info();
    if (inInfo.channels < 1 || inInfo.channels > kMaxChannels || inInfo.samplerate < 1)
      return Refuse("input '" + o.input + "' has an unusable format");
    if (rate == 0) rate = inInfo.samplerate;
    else if (rate != inInfo.samplerate)
      return Usage("--rate " + std::to_string(rate) + " differs from the input's rate " +
                   std::to_string(inInfo.samplerate));
  }
  if (rate == 0) rate = 44100;
  // Without --seconds or --frames the input sets the length: what its
  // header says, and never more than it holds. -1: until it ends (a FLAC
  // whose header holds no total).
  const long long total = o.frames >= 0    ? o.frames
                          : o.seconds >= 0 ? (long long)std::llround(o.seconds * double(rate))
                                           : input.KnownFrames();
  const uint32_t channels = uint32_t(o.channels);
  const uint32_t slice = uint32_t(std::min<long long>(o.block, AUBase::kMaxMaxFramesPerSlice));

  SF_INFO outInfo{};
  outInfo.samplerate = int(rate);
  outInfo.channels = int(channels);
  outInfo.format = SF_FORMAT_WAV | o.format;
  if (rate > 0x7fffffff || !sf_format_check(&outInfo))
    return Usage("a WAV file cannot hold this format");

  // ---- The component, through the registry ----
  HostComponent host;
  switch (host.Open(o.resources, double(rate), channels, slice, o.play, &error)) {
    case HostComponent::kOpened: break;
    case HostComponent::kRefused: return Refuse(error);
    case HostComponent::kUnusable: return Usage(error);
  }

  // ---- The document ----
  if (!o.patch.empty() && host.LoadDocument(patchBytes.data(), patchBytes.size(), &error) != noErr)
    return Refuse("the patch '" + o.patch + "' was " + error);
  // Offline: the document's patch plays at full level from the start, with
  // the files its scripts began to read already in.
  AudioFileReader::WaitForStartedReads();
  host.FinishFades();

  // ---- Render ----
  const uint32_t fileChannels = uint32_t(input.Info().channels);
  std::vector<float> interleaved(size_t(slice) * std::max(channels, fileChannels));
  OSStatus status;
  if ((status = host.Render(slice, false)) != noErr)  // the pre-roll, silence in and dropped
    return Refuse("the component does not render (" + AudioStatusName(status) + ")");
  host.FinishFades();

  TemporaryOutput wavTemporary("velbrin-host", FifoOpen::kWait);
  SoundFile output;
  int fd = wavTemporary.Create(o.output);
  if (fd < 0 || !output.OpenWrite(fd, &outInfo))
    return Refuse("cannot write '" + o.output + "': " +
                  (fd < 0 ? wavTemporary.Reason()
                          : wavTemporary.WriteReason(sf_strerror(nullptr))));
  std::vector<double> peak(channels, 0.0), sumSquares(channels, 0.0);
  size_t nextEvent = 0;
  bool inputLeft = input.get() != nullptr;
  long long done = 0;
  while (lengthGiven ? done < total : inputLeft && (total < 0 || done < total)) {
    // The events due now, and the slice, which ends at the next event.
    size_t due = nextEvent;
    while (due < midi.size() && std::llround(midi[due].seconds * double(rate)) <= done) ++due;
    long long end = done + (long long)slice;
    if (total >= 0) end = std::min(total, end);
    if (due < midi.size())
      end = std::min(end, (long long)std::llround(midi[due].seconds * double(rate)));
    uint32_t n = uint32_t(end - done);
    if (input.get()) {
      sf_count_t got = inputLeft ? sf_readf_float(input.get(), interleaved.data(), n) : 0;
      if (got < sf_count_t(n)) {
        inputLeft = false;
        // The input ends here: without a length given, so does the render,
        // its last slice what the input held.
        if (!lengthGiven) {
          if (got == 0) break;
          n = uint32_t(got);
        }
      }
      for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t f = 0; f < n; ++f)
          host.Input(c)[f] =
              c < fileChannels && sf_count_t(f) < got ? interleaved[size_t(f) * fileChannels + c] : 0.0f;
    }
    // Events due now go in first, only before a slice that is rendered.
    for (; nextEvent < due; ++nextEvent) {
      const MidiLine& e = midi[nextEvent];
      MusicDeviceMIDIEvent(host.Unit(), e.status, e.data1, e.data2, 0);
    }
    if ((status = host.Render(n)) != noErr)
      return Refuse("the component failed to render (" + AudioStatusName(status) + ")");
    for (uint32_t f = 0; f < n; ++f)
      for (uint32_t c = 0; c < channels; ++c) {
        float x = host.Output(c)[f];
        interleaved[size_t(f) * channels + c] = x;
        peak[c] = std::max(peak[c], std::fabs(double(x)));
        sumSquares[c] += double(x) * x;
      }
    errno = 0;
    if (sf_writef_float(output.get(), interleaved.data(), n) != sf_count_t(n))
      return Refuse("cannot write '" + o.output +
                    "': " + wavTemporary.WriteReason(output.WriteError()));
    done += n;
  }
  errno = 0;
  if (!output.Close())
    return Refuse("cannot write '" + o.output + "': " + wavTemporary.WriteReason(output.WriteError()));

  // ---- Picture and saved document ----
  TemporaryOutput pngTemporary("velbrin-host", FifoOpen::kWait);
  if (!o.png.empty()) {
    std::unique_ptr<HeadlessGL> gl = HeadlessGL::Create(o.width, o.height, &error);
    if (!gl) return Refuse("no headless GL context: " + error);
    RefPtr<Editor> editor = host.Component()->GetEditor();
    editor->Resize(o.width, o.height);
    editor->Draw(GLRenderer::New(0, 0, float(o.width), float(o.height)));
    std::vector<uint8_t> pixels = gl->ReadPixels();
    int pfd = pngTemporary.Create(o.png);
    if (pfd < 0) return Refuse("cannot write '" + o.png + "': " + pngTemporary.Reason());
    FILE* file = fdopen(pfd, "wb");
    std::string why = std::strerror(errno);
    if (!file) close(pfd);
    errno = 0;
    if (!file ||
        !CloseWritten(file, pixels.size() == size_t(o.width) * size_t(o.height) * 4 &&
                                WritePng(file, o.width, o.height, pixels),
                      &why, "the PNG could not be written"))
      return Refuse("cannot write '" + o.png + "': " + pngTemporary.WriteReason(why));
  }
  TemporaryOutput saveTemporary("velbrin-host", FifoOpen::kWait);
  if (!o.save.empty()) {
    ClassInfo info;
    if ((status = AudioUnitGetClassInfo(host.Unit(), &info)) != noErr)
      return Refuse("the component could not save its document (" + AudioStatusName(status) + ")");
    const ClassInfo::Bytes* bytes = info.GetBytes(GravelwispAU::kStateKey);
    if (!bytes) return Refuse("the component saved no document");
    if (!WriteTemporary(saveTemporary, o.save, bytes->data(), bytes->size(), &error))
      return Refuse(error);
  }

  // ---- Everything succeeded: into place, all of them or none ----
  std::vector<TemporaryOutput*> outputs = {&wavTemporary};
  if (!o.png.empty()) outputs.push_back(&pngTemporary);
  if (!o.save.empty()) outputs.push_back(&saveTemporary);
  if (TemporaryOutput* failed = TemporaryOutput::MoveAll(outputs)) {
    const std::string& name = failed == &wavTemporary ? o.output
                              : failed == &pngTemporary ? o.png
                                                        : o.save;
    return Refuse("cannot write '" + name + "': " + failed->Reason());
  }
  for (uint32_t c = 0; c < channels; ++c) {
    double rms = done > 0 ? std::sqrt(sumSquares[c] / double(done)) : 0.0;
    std::printf("channel %u: peak %.6f rms %.6f\n", c + 1, peak[c], rms);
  }
  std::error_code pathError;
  std::filesystem::path written = std::filesystem::absolute(o.output, pathError);
  std::printf("wrote %s (%lld frames, %u channels, %lld Hz)\n",
              (pathError ? o.output : written.string()).c_str(), done, channels, rate);
  std::fflush(stdout);
  return 0;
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
  // The user's settings, as the editor reads them.
  InstallUserSettings(false);
  try {
    return Run(o);
  } catch (const std::exception& e) {
    return Refuse(e.what());
  }
}
