/*
 * Shifts pitch by taking overlapping windowed frames to the frequency domain, moving their bins
 * and adding the resynthesised frames together. Samples enter and leave one at a time through two
 * FIFOs, and each time a frame fills up, one analysis, shift and synthesis pass runs. Phases and
 * the overlap sum carry over between passes and calls, so the blocks of one signal must arrive in
 * order on the same buffers. The class and the free function share this path and differ in who
 * owns the state and when the window is computed.
 */
#include "dsp/PitchShifter.h"

#include <cmath>
#include <cstring>

#include "dsp/ComplexFft.h"
#include "util/Error.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

void FillHann(float* window, long frame) {
  // Dividing by the frame and not by frame - 1 makes the window periodic, so that overlapped
  // copies add up evenly: a frame of 4 gives 0, 0.5, 1, 0.5.
  for (long k = 0; k < frame; k++) window[k] = float(-0.5 * std::cos(kTwoPi * double(k) / double(frame)) + 0.5);
}

// `window` is null when it is to be computed into frameWindow for every
// frame.
void ShiftStream(PitchShiftBuffers& b, const float* window, float* frameWindow, float p, long count, long frame,
                 long oversampling, float sampleRate, const float* in, float* out) {
  if (!std::isfinite(p) || p == 0.0f) p = 1.0f;
  const long hop = frame / oversampling;
  const long half = frame / 2;
  // A frame of 1024 at four-fold overlap has a hop of 256 and a latency of 768: each pass reuses
  // 768 old samples and waits for 256 new ones.
  const long latency = frame - hop;
  const double binWidth = double(sampleRate) / double(frame);
  const double expected = kTwoPi * double(hop) / double(frame);
  // Moves the 0 left by Clear to the first free slot, and also catches a position that does not
  // fit the frame length or overlap of this call.
  if (b.rover < latency || b.rover >= frame) b.rover = int32_t(latency);

  for (long i = 0; i < count; i++) {
    b.inFifo[b.rover] = in[i];
    // The index runs from 0 to hop - 1, over the samples the last pass finished. in[i] has already
    // been read, which is what lets in and out be the same buffer.
    out[i] = b.outFifo[b.rover - latency];
    if (++b.rover < frame) continue;
    b.rover = int32_t(latency);

    const float* win = window;
    if (!win) {
      FillHann(frameWindow, frame);
      win = frameWindow;
    }
    float* w = b.workspace;
    for (long k = 0; k < frame; k++) {
      w[2 * k] = b.inFifo[k] * win[k];
      w[2 * k + 1] = 0.0f;
    }
    ComplexFft(w, frame, -1);

    // Analysis: each bin's magnitude and true frequency.
    for (long k = 0; k <= half; k++) {
      const double re = w[2 * k], im = w[2 * k + 1];
      const double magnitude = 2.0 * std::sqrt(re * re + im * im);
      const double phase = std::atan2(im, re);
      double d = phase - double(b.lastPhase[k]);
      b.lastPhase[k] = float(phase);
      d -= double(k) * expected;
      // Converting a NaN or an infinity to long is undefined, so such values skip the wrap.
      if (std::isfinite(d)) {
        long q = long(d / kPi);
        // Only whole turns may be removed, so an odd count of half turns goes one further from
        // zero: d = 4 gives q = 1, then 2, and d becomes 4 - 2 pi, about -2.28.
        if (q % 2 != 0) q += q > 0 ? 1 : -1;
        d -= kPi * double(q);
      }
      // Turns the leftover phase into bins off centre: pi / 2 at four-fold overlap is 4 * (pi / 2)
      // / (2 pi) = 1 bin.
      d = double(oversampling) * d / kTwoPi;
      b.anaFreq[k] = float(double(k) * binWidth + d * binWidth);
      b.anaMagn[k] = float(magnitude);
    }

    // Shifting: bin k moves to bin k x p; magnitudes landing on one bin add
    // up, the last one sets its frequency.
    std::memset(b.synMagn, 0, sizeof(float) * size_t(frame));
    std::memset(b.synFreq, 0, sizeof(float) * size_t(frame));
    for (long k = 0; k <= half; k++) {
      // The fraction is cut off below, so with p = 0.5 bins 10 and 11 both land on bin 5, which
      // then takes its frequency from bin 11.
      const float target = float(k) * p;
      if (!(target >= 0.0f && target < float(half + 1))) continue;  // also NaN
      const long index = long(target);
      b.synMagn[index] += b.anaMagn[k];
      b.synFreq[index] = b.anaFreq[k] * p;
    }

    // Synthesis. Each bin's phase is kept within [-pi, pi]: it only enters
    // through cos and sin, and a float accumulating a thousand radians per
    // hop would lose its precision within a minute. A phase that is not
    // finite starts again from 0.
    for (long k = 0; k <= half; k++) {
      // Runs the analysis steps backwards, from frequency to phase advance per hop. A bin that
      // received nothing has frequency 0; when the overlap divides the frame evenly, its two terms
      // cancel and its phase stands still.
      double d = (double(b.synFreq[k]) - double(k) * binWidth) / binWidth;
      d = kTwoPi * d / double(oversampling) + double(k) * expected;
      double phase = std::remainder(double(b.sumPhase[k]) + d, kTwoPi);
      if (!std::isfinite(phase)) phase = 0.0;
      b.sumPhase[k] = float(phase);
      const double magnitude = b.synMagn[k];
      w[2 * k] = float(magnitude * std::cos(phase));
      w[2 * k + 1] = float(magnitude * std::sin(phase));
    }
    // Bins 0 to half fill floats 0 to frame + 1. The rest still holds the forward transform's
    // mirrored half and must be cleared before the inverse, of which only the real part is used.
    for (long k = frame + 2; k < 2 * frame; k++) w[k] = 0.0f;
    ComplexFft(w, frame, 1);

    const double scale = 2.0 / (double(half) * double(oversampling));
    for (long k = 0; k < frame; k++) b.outputAccum[k] += float(double(win[k]) * double(w[2 * k]) * scale);
    // The first hop samples have now received their share from each frame that covers them, so
    // they can go out.
    std::memcpy(b.outFifo, b.outputAccum, sizeof(float) * size_t(hop));
    // The move reaches past the frame, where no pass of this frame length adds anything, so the
    // freed tail takes in zeros for the next frame. It reads up to hop + frame floats, which the
    // double-sized buffer covers.
    std::memmove(b.outputAccum, b.outputAccum + hop, sizeof(float) * size_t(frame));
    std::memmove(b.inFifo, b.inFifo + hop, sizeof(float) * size_t(latency));
  }
}

}  // namespace

// synFreq and synMagn are left out, as each pass zeroes the part it uses before filling it.
void PitchShiftBuffers::Clear() {
  std::memset(inFifo, 0, sizeof inFifo);
  std::memset(outFifo, 0, sizeof outFifo);
  std::memset(workspace, 0, sizeof workspace);
  std::memset(lastPhase, 0, sizeof lastPhase);
  std::memset(sumPhase, 0, sizeof sumPhase);
  std::memset(outputAccum, 0, sizeof outputAccum);
  std::memset(anaFreq, 0, sizeof anaFreq);
  std::memset(anaMagn, 0, sizeof anaMagn);
  rover = 0;
}

PitchShifter::PitchShifter() {
  _buffers.Clear();
  std::memset(_buffers.synFreq, 0, sizeof _buffers.synFreq);
  std::memset(_buffers.synMagn, 0, sizeof _buffers.synMagn);
  std::memset(_window, 0, sizeof _window);
  FillHann(_window, _frameSize);
}

void PitchShifter::Shift(float factor, long count, long oversampling, float sampleRate, const float* in,
                         float* out) {
  // An overlap above the frame size would round the hop down to 0, and the latency would then
  // equal the whole frame, leaving no slot for new input.
  VB_ASSERT(oversampling >= 1 && oversampling <= long(_frameSize));
  ShiftStream(_buffers, _window, nullptr, factor, count, _frameSize, oversampling, sampleRate, in, out);
}

namespace {
PitchShiftBuffers gState;
bool gInit = false;
float gWindow[PitchShiftBuffers::kMaxFrame];
}  // namespace

void StftPitchShift(float factor, long count, long frameLength, long oversampling, float sampleRate,
                    const float* in, float* out) {
  VB_ASSERT(frameLength >= 2 && frameLength <= PitchShiftBuffers::kMaxFrame &&
            (frameLength & (frameLength - 1)) == 0);
  VB_ASSERT(oversampling >= 1 && oversampling <= frameLength);
  if (!gInit) {
    gState.Clear();
    gInit = true;
  }
  ShiftStream(gState, nullptr, gWindow, factor, count, frameLength, oversampling, sampleRate, in, out);
}

double SafeAtan2(double x, double y) {
  // x takes the place of atan2's first argument, the ordinate, so SafeAtan2(1, 0) is pi / 2.
  if (x == 0.0) return 0.0;
  if (y == 0.0) return x > 0.0 ? kPi / 2.0 : -kPi / 2.0;
  return std::atan2(x, y);
}

AudioWindow::AudioWindow(unsigned N) : _size(N), _bufferA(N), _bufferB(N), _hop(N / 2), _window(N) {
  Println("AudioWindow %", N);
  for (unsigned i = 0; i < N; i++) {
    // Dividing by N - 1, unlike FillHann, brings both ends down to about 0: five points give
    // roughly 0, 0.707, 1, 0.707, 0.
    const float angle = float(kTwoPi * double(i) / double(N - 1));
    _window[i] = std::sqrt((1.0f - std::cos(angle)) * 0.5f);
  }
}
