/*
 * Looks up the fuzz targets' paths at each call, environment first, and scans rendered samples.
 */
#include "FuzzSupport.h"

#include <cmath>

namespace fuzz {

namespace {
std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set but empty also gives the fallback.
  return value && *value ? value : fallback;
}
}  // namespace

std::string BundlePath() { return FromEnvironment("VELBRIN_FUZZ_BUNDLE", VELBRIN_TEST_BUNDLE); }

std::string ProductBundlePath() { return FromEnvironment("VELBRIN_FUZZ_BUNDLE", VELBRIN_PRODUCT_BUNDLE); }

std::string TestLv2Path() { return FromEnvironment("VELBRIN_FUZZ_LV2_PATH", VELBRIN_TEST_LV2_DIR); }

bool Bounded(const float* samples, size_t count) {
  // NaN compares false with 1.0f, so only the isfinite test catches it; a count of 0 passes.
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(samples[i]) || std::fabs(samples[i]) > 1.0f) return false;
  return true;
}

}  // namespace fuzz
