// The tempo the scripts share: one value for the whole process.
#pragma once

class Metronome {
public:
  static void SetBPM(double bpm) { _bpm = bpm; }
  static double GetBPM() { return _bpm; }
  static double _bpm;
};
