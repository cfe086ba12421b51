// Self-check of the biquad low-pass: the scalar filter against the four-lane
// one, and how much faster the four lanes run.
#include <cstdlib>
#include <string>

#include "dsp/BiQuad.h"
#include "dsp/SelfChecks.h"
#include "util/Error.h"
#include "util/TestRegistry.h"
#include "util/Timer.h"

namespace {

// With a RAND_MAX of 2^31 - 1 the result runs from 0 to 1 and is never negative; the largest
// values round up to 1 in the conversion to float.
float RandomSample() { return float(double(rand()) * (1.0 / 2147483648.0)); }

BiQuad4::Lanes Splat(float x) { return BiQuad4::Lanes{x, x, x, x}; }

}  // namespace

void testBiQuad() {
  VB_TRACE();
  const int n = 10;
  BiQuad filter;
  filter.SetLowPass(10, 0, 44100);  // clamped to 20 Hz
  std::string line;
  for (int i = 0; i < n; i++) line += Format("% ", filter.Step(RandomSample()));
  Println(line);

  float in[n], out[n];
  for (float& x : in) x = RandomSample();
  // A fresh filter, because the one above already has ten samples of history and the comparison
  // needs both sides to start at rest.
  BiQuad scalar;
  scalar.SetLowPass(10, 0, 44100);
  for (int i = 0; i < n; i++) out[i] = scalar.Step(in[i]);

  BiQuad4 lanes;
  lanes.SetLowPass(Splat(10), Splat(0), 44100);
  BiQuad4::Lanes vOut[n];
  for (int i = 0; i < n; i++) vOut[i] = lanes.Step(Splat(in[i]));
  // Seen as floats, each output vector takes four places, so index i * 4 is lane 0 of sample i:
  // sample 3 is at float 12. Lanes 1 to 3 are not compared.
  const float* vOutp = reinterpret_cast<const float*>(vOut);
  // The report names the expressions as written here.
  // clang-format off
  for (int i = 0; i < n; i++) AssertClose(out[i], vOutp[i*4]);
  // clang-format on
  Println("testSIMD passed");

  const int samples = 1024;
  float input[samples];
  for (float& x : input) x = RandomSample();
  // 256 vectors of four lanes make 1024 filter steps, as many as the scalar loop runs in one pass,
  // so the two times compare directly.
  BiQuad4::Lanes vInput[samples / 4];
  for (int i = 0; i < samples / 4; i++) vInput[i] = Splat(input[i]);

  double scalarSum = 0.0, vectorSum = 0.0;
  float sink = 0.0f;
  BiQuad4::Lanes vSink = Splat(0);
  // Scalar and vector runs alternate within each round, so a slow change in machine speed falls on
  // both sums. A round times 1000 * 1024 = 1,024,000 filter steps on each side.
  for (int round = 0; round < 10; round++) {
    Timer scalarTimer;
    for (int pass = 0; pass < 1000; pass++)
      for (int i = 0; i < samples; i++) sink += scalar.Step(input[i]);
    scalarSum += scalarTimer.Elapsed();
    Timer vectorTimer;
    for (int pass = 0; pass < 1000; pass++)
      for (int i = 0; i < samples / 4; i++) vSink += lanes.Step(vInput[i]);
    vectorSum += vectorTimer.Elapsed();
  }
  Println("scalar average elapsed time: %", scalarSum / 10);
  Println("vector average elapsed time: %", vectorSum / 10);
  Println("vector speedup: %", scalarSum / vectorSum);
  // Printing under a condition on both sums makes their values matter, which keeps the optimiser
  // from dropping the timed loops as dead code.
  if (sink == 12345.0f && vSink[0] == 12345.0f) Println("%", sink);
}

namespace {
TestRegistration biQuadRegistration("testBiQuad", testBiQuad);
}  // namespace
