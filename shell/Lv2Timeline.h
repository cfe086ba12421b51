// The host's timeline as an LV2 host tells it: time:Position objects on the
// plug-in's atom input, read into a HostTimeline that the LV2 adapter
// carries forward frame by frame between them and answers the component
// kit's host transport callbacks from.
//
// A position object may hold any of time:speed, time:frame, time:bar,
// time:barBeat, time:beatsPerBar, time:beat and time:beatsPerMinute, each as
// an atom Int, Long, Float or Double. Each field is taken only when it can
// be read soundly: a field that is missing, of another type, not finite or
// absurd (a speed beyond kMaxSpeed either way, a tempo not above 0 or beyond
// HostEngine::kMaxTempo, beats per bar not above 0 or beyond kMaxBeatsPerBar,
// a bar beat outside its bar) changes nothing, and the rest of the object
// still applies. time:beatUnit is not needed and not read.
//
// Everything here runs on the host's audio thread: no allocation, no lock.
// Atoms are read byte by byte (hosts do not always align their buffers),
// and every size is bounded by the bytes the host gave.
#pragma once

#include <lv2/urid/urid.h>

#include <cstdint>

#include "shell/KitTypes.h"

struct Lv2TimelineUrids {
  LV2_URID object = 0, blank = 0, resource = 0;
  LV2_URID intType = 0, longType = 0, floatType = 0, doubleType = 0;
  LV2_URID position = 0, speed = 0, frame = 0, bar = 0, barBeat = 0, beatsPerBar = 0, beat = 0,
           beatsPerMinute = 0;

  // Maps every URI; all stay 0 without a map.
  void Map(LV2_URID_Map* map);
  bool IsObjectType(LV2_URID type) const {
    return type && (type == object || type == blank || type == resource);
  }
};

// The fields of one position object; `has` bits say which were read soundly.
struct Lv2Position {
  enum : uint32_t {
    kSpeed = 1,
    kFrame = 2,
    kBar = 4,
    kBarBeat = 8,
    kBeatsPerBar = 16,
    kBeat = 32,
    kTempo = 64,
  };
  uint32_t has = 0;
  double speed = 0.0, frame = 0.0, bar = 0.0, barBeat = 0.0, beatsPerBar = 0.0, beat = 0.0,
         tempo = 0.0;
};

// Reads the body of an object atom (`bytes`, `size` bytes after the atom
// header) of type `type`. False when it is not a time:Position object;
// fields that cannot be read soundly are left out of `out->has`.
bool ReadLv2Position(const Lv2TimelineUrids& urids, LV2_URID type, const uint8_t* bytes,
                     uint32_t size, Lv2Position* out);

class HostTimeline {
public:
  static constexpr double kMaxSpeed = 1000.0;
  static constexpr double kMaxBeatsPerBar = 1000.0;
  // Frames beyond this either way are not read (2^53: exact in a double).
  static constexpr double kMaxFrame = 9007199254740992.0;

  explicit HostTimeline(double sampleRate = 44100.0) : _rate(sampleRate) {}
  void SetSampleRate(double rate) { _rate = rate; }

  // Takes what the position tells, at the current frame.
  void Apply(const Lv2Position& p);
  // Moves `frames` frames on at the current speed.
  void Advance(uint32_t frames);

  // Whether any position has arrived.
  bool Told() const { return _told; }
  bool Playing() const { return _speed != 0.0; }
  double Speed() const { return _speed; }
  // The current frame (before the timeline's start, negative).
  double Frame() const { return _frame; }
  // Beats per minute; 0 until a host tells one.
  double Tempo() const { return _tempo; }
  // The beat at the current frame: as the host counted it, else from the
  // frame at the current tempo (0 without a tempo).
  double Beat() const;

  // The kit's host callbacks (the user data is the HostTimeline). Before a
  // position arrives the transport answers stopped at 0, as a host without
  // a transport; the tempo answers kAudioUnitErr_CannotDoInCurrentContext
  // until a tempo is told. A position before the timeline's start is
  // answered as 0. "Changed" is true once after a position started or
  // stopped the transport or moved it elsewhere than it was going.
  static OSStatus TransportState(void* timeline, bool* isPlaying, bool* changed,
                                 double* samplePosition, bool* isCycling, double* cycleStartBeat,
                                 double* cycleEndBeat);
  static OSStatus BeatAndTempo(void* timeline, double* currentBeat, double* currentTempo);

private:
  double _rate;
  bool _told = false;
  bool _changed = false;
  double _speed = 0.0;
  double _frame = 0.0;
  double _tempo = 0.0;
  double _beatsPerBar = 0.0;
  bool _beatKnown = false;
  double _beat = 0.0;
};
