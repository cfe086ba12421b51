// A reader of AIFF and AIFF-C sound files, at once on the calling thread or
// on a thread of its own.
//
// What is read: the COMM chunk (channels, frames, sample size and, in
// AIFF-C, the compression type) and the sound data of the SSND chunk, from
// its offset on. Samples become floats: 8- to 32-bit big-endian integers
// scaled to [-1, 1), "fl32"/"FL32" floats unchanged, "fl64"/"FL64" doubles
// rounded. Other formats are refused. The sample rate is not used.
//
// Files come from outside, so every size is bounded by the bytes present:
// the chunk walk stops at the file's end, and a header declaring more frames
// than its sound data (or the file) holds gives the whole frames present.
// No allocation ever exceeds what the file can fill, and a file larger than
// kMaxFileBytes is refused before anything is read. Only regular files are
// opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "util/Array.h"
#include "util/Thread.h"

class AudioFileReader : public Thread {
public:
  enum DataType { kNone, kInt8, kInt16, kInt24, kInt32, kFloat32, kFloat64 };
  // The largest file read: 128 MiB is some 25 minutes of 16-bit stereo at
  // 44.1 kHz, and its samples take 256 MiB as floats (512 MiB from 8-bit).
  static constexpr int64_t kMaxFileBytes = int64_t(128) << 20;

  AudioFileReader();
  // Joins a running read first.
  ~AudioFileReader() override;

  // Reads the whole file on the calling thread. On success `samples` holds
  // frames x channels values, interleaved frame by frame, and `channels` the
  // channel count; on failure `samples` is empty (its storage released),
  // `channels` is 0, and the failure is printed and kept (GetError).
  bool ReadAIFF(const std::string& path, Array<float>* samples, unsigned* channels);
  // The same over an open stream that can seek (a memory stream, say); the
  // stream stays open.
  bool ReadAIFFStream(FILE* file, Array<float>* samples, unsigned* channels);

  // Starts reading `path` on the reader's thread, after joining an earlier
  // read. When the thread cannot be made the read ends at once, failed.
  void ReadAIFFAsync(const std::string& path);
  void Run() override;

  // Asks a running read to stop at its next chunk (it then fails).
  void Cancel();
  // Waits until every asynchronous read of the process that started before
  // the call has ended (a successful one has then handed its result on, see
  // _Finished). The offline programs call it before their first block, so
  // that what they render does not depend on how fast a file was read.
  static void WaitForStartedReads();
  // Whether the read started by ReadAIFFAsync has ended.
  bool IsDone();
  // The asynchronous read's result; fatal before it has ended.
  Array<float> GetSamples();
  int GetChannels();
  // The last read's failure message; empty after a success.
  std::string GetError();

  // The format a header declares, or kNone for an unsupported one: the
  // sample size in bits and, for AIFF-C, the compression type.
  static DataType ChooseDataType(bool aifc, int bits, const char compression[4]);
  static unsigned BytesPerSample(DataType type);

protected:
  // Reader thread, after an asynchronous read and before it counts as done:
  // `ok` tells whether it succeeded. The read's values are in _samples and
  // _channels.
  virtual void _Finished(bool ok);

  Array<float> _samples;
  int _channels = 0;

private:
  bool _Fail(const std::string& message);
  bool _ReadOpen(Array<float>* samples, unsigned* channels);
  bool _GetAiffInfo();
  bool _FindChunk(const char id[4], int64_t* body, uint32_t* size);
  bool _Read(Array<float>* samples);
  bool _Cancelled();

  FILE* _file = nullptr;
  int64_t _fileSize = 0;
  uint32_t _frames = 0;         // declared by COMM
  uint64_t _framesPresent = 0;  // whole frames the sound data holds, at most _frames
  int64_t _dataOffset = 0;      // file position of the first sample frame
  DataType _dataType = kNone;

  std::string _path;
  Mutex _errorMutex;
  std::string _error;
  Mutex _doneMutex;  // guards _done, and _samples and _channels while it is set
  bool _done = false;
  Mutex _cancelMutex;
  bool _cancel = false;
  uint64_t _ticket = 0;  // of the asynchronous read running, for WaitForStartedReads
};

// Reads the stereo "test.aiff" at once, then on a reader's thread after a
// cancelled first attempt; both give 2 channels.
void testFileReader();
