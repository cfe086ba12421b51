#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/ComplexFft.h"

namespace {

using Complex = std::complex<double>;

std::vector<Complex> DirectDft(const std::vector<float>& data, long n, int sign) {
  std::vector<Complex> out(n);
  for (long k = 0; k < n; k++) {
    Complex sum = 0.0;
    for (long j = 0; j < n; j++) {
      const double angle = sign * 2.0 * M_PI * double((j * k) % n) / double(n);
      sum += Complex(data[2 * j], data[2 * j + 1]) * Complex(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}

std::vector<float> RandomData(long n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> data(2 * n);
  for (float& x : data) x = dist(gen);
  return data;
}

// Both directions against the direct sum, for every power of two up to
// 1024. Single-precision rounding grows with log2(n); the bound leaves room
// for that and no more: a wrong twiddle or permutation is off by O(1).
TEST(ComplexFft, MatchesDirectDftInBothDirections) {
  for (long n = 2; n <= 1024; n *= 2) {
    for (int sign : {-1, +1}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " sign=" << sign);
      std::vector<float> data = RandomData(n, unsigned(n * 3 + sign + 1));
      const std::vector<Complex> want = DirectDft(data, n, sign);
      ComplexFft(data.data(), n, sign);
      double worst = 0.0;
      for (long k = 0; k < n; k++)
        worst = std::max(worst, std::abs(Complex(data[2 * k], data[2 * k + 1]) - want[k]));
      EXPECT_LT(worst, 2e-6 * std::sqrt(double(n)) * std::log2(double(2 * n)));
    }
  }
}

TEST(ComplexFft, RoundTripMultipliesByN) {
  for (long n = 1; n <= 1024; n *= 2) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    const std::vector<float> original = RandomData(n, unsigned(n));
    std::vector<float> data = original;
    ComplexFft(data.data(), n, -1);
    ComplexFft(data.data(), n, +1);
    for (long i = 0; i < 2 * n; i++)
      ASSERT_NEAR(data[i], original[i] * float(n), 1e-5 * n * std::log2(double(2 * n))) << i;
  }
}

// The sign convention: a forward transform of exp(+2 pi i k0 j / n) puts all
// of it in bin k0; the inverse puts it in bin n - k0.
TEST(ComplexFft, ForwardKernelIsNegativeExponent) {
  const long n = 64, k0 = 5;
  for (int sign : {-1, +1}) {
    std::vector<float> data(2 * n);
    for (long j = 0; j < n; j++) {
      data[2 * j] = float(std::cos(2 * M_PI * k0 * j / n));
      data[2 * j + 1] = float(std::sin(2 * M_PI * k0 * j / n));
    }
    ComplexFft(data.data(), n, sign);
    const long peak = sign < 0 ? k0 : n - k0;
    for (long k = 0; k < n; k++) {
      const double mag = std::hypot(data[2 * k], data[2 * k + 1]);
      EXPECT_NEAR(mag, k == peak ? double(n) : 0.0, 1e-3) << "sign " << sign << " bin " << k;
    }
  }
}

}  // namespace
