/*
 * Looks up six self-check names in TestRegistry; a missing one is reported and the loop continues.
 */
#include <gtest/gtest.h>

#include "util/TestRegistry.h"

TEST(DspSelfChecks, AreRegistered) {
  for (const char* name : {"testWavetable", "testSineOsc", "testSawtooth", "testBiQuad",
                           "testSpectrumAnalyzer", "testPitchTracker"})
    EXPECT_TRUE(TestRegistry::Has(name)) << name;
}
