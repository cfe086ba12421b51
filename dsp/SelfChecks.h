// The DSP self-checks, also registered by name. Each ends the process
// through a fatal assertion when a check fails; some print timings.
#pragma once

void testWavetable();
void testSineOsc();
void testSawtooth();
void testBiQuad();
void testSpectrumAnalyzer();
void testPitchTracker();
