// One period of the oscillator's basic waveforms, as functions of a phase in
// radians: the shapes the band-limited wavetables are built from.
#pragma once

// Rises from -1 at phase 0 to just under 1 at the end of the period.
float sawtooth_wave(float x);
// 1 on the first half-period, -1 on the second.
float square_wave(float x);
// 1 at phase 0, -1 at pi, back towards 1 at 2 pi.
float triangle_wave(float x);
