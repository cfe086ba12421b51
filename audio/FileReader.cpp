#include "audio/FileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "util/Error.h"
#include "util/FileIO.h"
#include "util/Resources.h"
#include "util/TestRegistry.h"

namespace {

// The asynchronous reads of the process, by ticket in the order they
// started, for WaitForStartedReads. Built on first use and never freed.
struct ReadLedger {
  std::mutex lock;
  std::condition_variable ended;
  uint64_t lastTicket = 0;
  std::set<uint64_t> running;
};

ReadLedger& Ledger() {
  static ReadLedger* ledger = new ReadLedger;
  return *ledger;
}

uint64_t OpenTicket() {
  ReadLedger& ledger = Ledger();
  std::lock_guard<std::mutex> hold(ledger.lock);
  const uint64_t ticket = ++ledger.lastTicket;
  ledger.running.insert(ticket);
  return ticket;
}

void CloseTicket(uint64_t ticket) {
  ReadLedger& ledger = Ledger();
  {
    std::lock_guard<std::mutex> hold(ledger.lock);
    ledger.running.erase(ticket);
  }
  ledger.ended.notify_all();
}

// Raw data goes through a buffer of this size, so a cancel takes effect
// within one chunk and no second buffer of the file's size is ever made.
constexpr size_t kChunkBytes = 65536;

// The fields of COMM that are read: channels (2), frames (4), sample size
// (2), sample rate (10), and in AIFF-C the compression type (4).
constexpr uint32_t kCommBytes = 18;
constexpr uint32_t kCommBytesAifc = 22;

inline uint32_t BigU32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline int16_t BigS16(const unsigned char* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }

bool ReadExact(FILE* file, void* to, size_t bytes) { return fread(to, 1, bytes, file) == bytes; }
bool SeekTo(FILE* file, int64_t position) { return fseeko(file, off_t(position), SEEK_SET) == 0; }

// Converts `count` big-endian samples of the type into floats.
void Convert(AudioFileReader::DataType type, const unsigned char* p, size_t count, float* out) {
  switch (type) {
    case AudioFileReader::kInt8:
      for (size_t i = 0; i < count; i++) out[i] = float(int8_t(p[i])) * (1.0f / 128.0f);
      break;
    case AudioFileReader::kInt16:
      for (size_t i = 0; i < count; i++) out[i] = float(BigS16(p + 2 * i)) * (1.0f / 32768.0f);
      break;
    case AudioFileReader::kInt24:
      for (size_t i = 0; i < count; i++) {
        const unsigned char* s = p + 3 * i;
        // The three bytes fill the top of a 32-bit value; the arithmetic
        // shift brings the sign down with them.
        int32_t v = int32_t(uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8) >> 8;
        out[i] = float(v) * (1.0f / 8388608.0f);
      }
      break;
    case AudioFileReader::kInt32:
      for (size_t i = 0; i < count; i++)
        out[i] = float(int32_t(BigU32(p + 4 * i))) * (1.0f / 2147483648.0f);
      break;
    case AudioFileReader::kFloat32:
      for (size_t i = 0; i < count; i++) {
        uint32_t bits = BigU32(p + 4 * i);
        std::memcpy(&out[i], &bits, 4);
      }
      break;
    case AudioFileReader::kFloat64:
      for (size_t i = 0; i < count; i++) {
        uint64_t bits = uint64_t(BigU32(p + 8 * i)) << 32 | BigU32(p + 8 * i + 4);
        double d;
        std::memcpy(&d, &bits, 8);
        out[i] = float(d);
      }
      break;
    case AudioFileReader::kNone:
      break;
  }
}

}  // namespace

AudioFileReader::AudioFileReader() : Thread("AudioFileReader") {}

AudioFileReader::~AudioFileReader() {
  // The thread uses the members below, so it ends before they go.
  Join();
}

AudioFileReader::DataType AudioFileReader::ChooseDataType(bool aifc, int bits,
                                                          const char compression[4]) {
  auto is = [&](const char* name) { return std::memcmp(compression, name, 4) == 0; };
  if (!aifc || is("NONE")) {
    if (bits <= 8) return kInt8;
    if (bits <= 16) return kInt16;
    if (bits <= 24) return kInt24;
    if (bits <= 32) return kInt32;
    return kNone;
  }
  if (is("fl32") || is("FL32")) return bits == 32 ? kFloat32 : kNone;
  if (is("fl64") || is("FL64")) return bits == 64 ? kFloat64 : kNone;
  return kNone;
}

unsigned AudioFileReader::BytesPerSample(DataType type) {
  switch (type) {
    case kInt8: return 1;
    case kInt16: return 2;
    case kInt24: return 3;
    case kInt32: case kFloat32: return 4;
    case kFloat64: return 8;
    case kNone: break;
  }
  return 0;
}

bool AudioFileReader::_Fail(const std::string& message) {
  Println(message);
  MutexLock lock(_errorMutex);
  _error = message;
  return false;
}

std::string AudioFileReader::GetError() {
  MutexLock lock(_errorMutex);
  return _error;
}

bool AudioFileReader::_Cancelled() {
  MutexLock lock(_cancelMutex);
  return _cancel;
}

void AudioFileReader::Cancel() {
  MutexLock lock(_cancelMutex);
  _cancel = true;
}

bool AudioFileReader::ReadAIFF(const std::string& path, Array<float>* samples, unsigned* channels) {
  VB_TRACE();
  FILE* file = OpenRegularFile(path);
  if (!file) {
    Array<float>().swap(*samples);
    *channels = 0;
    return _Fail(Format("Failed to open %", path));
  }
  bool ok = ReadAIFFStream(file, samples, channels);
  fclose(file);
  return ok;
}

bool AudioFileReader::ReadAIFFStream(FILE* file, Array<float>* samples, unsigned* channels) {
  VB_TRACE();
  {
    MutexLock lock(_errorMutex);
    _error.clear();
  }
  _file = file;
  bool ok = _ReadOpen(samples, channels);
  _file = nullptr;
  if (!ok) {
    Array<float>().swap(*samples);
    *channels = 0;
  }
  return ok;
}

bool AudioFileReader::_ReadOpen(Array<float>* samples, unsigned* channels) {
  if (fseeko(_file, 0, SEEK_END) != 0) return _Fail("Failed to read AIFF header");
  _fileSize = int64_t(ftello(_file));
  if (_fileSize > kMaxFileBytes)
    return _Fail("Failed to read AIFF: the file is " + LargerThan(size_t(kMaxFileBytes)));
  if (!_GetAiffInfo()) return _Fail("Failed to read AIFF header");
  *channels = unsigned(_channels);
  if (!_Read(samples)) return _Fail("Failed to read AIFF data");
  return true;
}

bool AudioFileReader::_FindChunk(const char id[4], int64_t* body, uint32_t* size) {
  // Every step moves forward by at least a chunk header, and the walk ends
  // where no whole header is left, so it always ends. A file may hold
  // millions of empty chunks: a header that follows closely is reached by
  // reading on through the stream's buffer, not by a seek (a system call
  // each), and a cancel is seen within the walk.
  constexpr int64_t kReadOver = 4096;
  int64_t position = 12;
  int64_t at = -1;  // where the stream is, when known
  for (uint32_t steps = 0; position + 8 <= _fileSize; ++steps) {
    if ((steps & 0xffff) == 0xffff && _Cancelled()) return false;
    if (at >= 0 && position >= at && position - at <= kReadOver) {
      unsigned char over[kReadOver];
      if (!ReadExact(_file, over, size_t(position - at))) return false;
    } else if (!SeekTo(_file, position)) {
      return false;
    }
    unsigned char head[8];
    if (!ReadExact(_file, head, 8)) return false;
    at = position + 8;
    uint32_t chunkSize = BigU32(head + 4);
    if (std::memcmp(head, id, 4) == 0) {
      *body = position + 8;
      *size = chunkSize;
      return true;
    }
    position += 8 + int64_t(chunkSize) + (chunkSize & 1);
  }
  return false;
}

bool AudioFileReader::_GetAiffInfo() {
  VB_TRACE();
  _frames = 0;
  _framesPresent = 0;
  _channels = 0;
  _dataType = kNone;
  _dataOffset = 0;

  char formType[4];
  if (!SeekTo(_file, 8) || !ReadExact(_file, formType, 4)) {
    Println("Unable to read AIFF file type");
    return false;
  }
  const bool aifc = std::memcmp(formType, "AIFC", 4) == 0;
  Println("aifc: %", aifc);

  int64_t body = 0;
  uint32_t size = 0;
  if (!_FindChunk("COMM", &body, &size)) return false;
  const uint32_t needed = aifc ? kCommBytesAifc : kCommBytes;
  unsigned char comm[kCommBytesAifc];
  if (size < needed || !SeekTo(_file, body) || !ReadExact(_file, comm, needed)) return false;
  _channels = BigS16(comm);
  Println("Read % channels", _channels);
  if (_channels < 1) return false;
  _frames = BigU32(comm + 2);
  const int bits = BigS16(comm + 6);
  const char none[4] = {'N', 'O', 'N', 'E'};
  _dataType = ChooseDataType(aifc, bits, aifc ? reinterpret_cast<const char*>(comm + 18) : none);
  if (_dataType == kNone) return false;

  // The sound data starts after the offset and block size, plus the offset,
  // and ends with the chunk or the file, whichever comes first.
  if (!_FindChunk("SSND", &body, &size)) return false;
  unsigned char ssnd[8];
  if (size < 8 || !SeekTo(_file, body) || !ReadExact(_file, ssnd, 8)) return false;
  const uint32_t offset = BigU32(ssnd);
  if (offset > size - 8) return false;
  _dataOffset = body + 8 + int64_t(offset);
  const int64_t end = std::min(body + int64_t(size), _fileSize);
  const uint64_t present = end > _dataOffset ? uint64_t(end - _dataOffset) : 0;
  const uint64_t frameBytes = uint64_t(_channels) * BytesPerSample(_dataType);
  _framesPresent = std::min<uint64_t>(_frames, present / frameBytes);
  return true;
}

bool AudioFileReader::_Read(Array<float>* samples) {
  VB_TRACE();
  if (!_file) return false;
  // Bounded by the bytes present, so this never overflows; checked all the
  // same.
  uint64_t n = 0;
  if (__builtin_mul_overflow(_framesPresent, uint64_t(_channels), &n)) return false;
  samples->clear();
  samples->resize(size_t(n));
  if (n == 0) return true;
  if (!SeekTo(_file, _dataOffset)) return false;

  const size_t width = BytesPerSample(_dataType);
  const size_t perChunk = kChunkBytes / width;
  unsigned char raw[kChunkBytes];
  float* out = samples->data();
  for (uint64_t done = 0; done < n;) {
    if (_Cancelled()) return false;
    const size_t count = size_t(std::min<uint64_t>(perChunk, n - done));
    // The bytes were counted present; a short read means the file changed
    // or failed under us.
    if (!ReadExact(_file, raw, count * width)) return false;
    Convert(_dataType, raw, count, out + done);
    done += count;
  }
  return true;
}

void AudioFileReader::ReadAIFFAsync(const std::string& path) {
  VB_TRACE();
  Join();
  _path = path;
  {
    MutexLock lock(_doneMutex);
    _done = false;
  }
  {
    MutexLock lock(_cancelMutex);
    _cancel = false;
  }
  _ticket = OpenTicket();
  if (Begin() != 0) {
    _Fail("Failed to start the file reader");
    Array<float>().swap(_samples);
    _channels = 0;
    _Finished(false);
    {
      MutexLock lock(_doneMutex);
      _done = true;
    }
    CloseTicket(_ticket);
  }
}

void AudioFileReader::WaitForStartedReads() {
  ReadLedger& ledger = Ledger();
  std::unique_lock<std::mutex> hold(ledger.lock);
  const uint64_t last = ledger.lastTicket;
  ledger.ended.wait(hold, [&] { return ledger.running.empty() || *ledger.running.begin() > last; });
}

void AudioFileReader::Run() {
  VB_TRACE();
  Println("AudioFileReader::Run");
  unsigned channels = 0;
  bool ok = ReadAIFF(_path, &_samples, &channels);
  _channels = int(channels);
  _Finished(ok);
  {
    MutexLock lock(_doneMutex);
    _done = true;
  }
  CloseTicket(_ticket);
}

void AudioFileReader::_Finished(bool) {}

bool AudioFileReader::IsDone() {
  MutexLock lock(_doneMutex);
  return _done;
}

Array<float> AudioFileReader::GetSamples() {
  MutexLock lock(_doneMutex);
  VB_ASSERT(_done);
  return _samples;
}

int AudioFileReader::GetChannels() {
  MutexLock lock(_doneMutex);
  VB_ASSERT(_done);
  return _channels;
}

// ---- Self-check ----

namespace {

// "test.aiff" of the resources folder; a build that has none there makes
// one in its own generated resources.
std::string TestAiffPath() {
  if (HasResourcesDir()) {
    std::string path = GetResourcePath("test.aiff");
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return VELBRIN_GENERATED_RESOURCES_DIR "/test.aiff";
}

}  // namespace

void testFileReader() {
  VB_TRACE();
  const std::string path = TestAiffPath();
  {
    AudioFileReader reader;
    Array<float> samples;
    unsigned channels = 0;
    VB_ASSERT(reader.ReadAIFF(path, &samples, &channels));
    VB_ASSERT_EQ(channels, 2u);
  }
  Array<char> bytes;
  VB_ASSERT(ReadFile(path, &bytes));

  AudioFileReader reader;
  reader.ReadAIFFAsync(path);
  reader.Cancel();
  reader.Join();
  reader.ReadAIFFAsync(path);
  while (!reader.IsDone()) {
    Println("waiting for reader");
    sleep(1);
  }
  VB_ASSERT_EQ(reader.GetChannels(), 2);
}

namespace {
TestRegistration fileReaderRegistration("testFileReader", testFileReader);
}  // namespace
