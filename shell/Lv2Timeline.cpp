/*
 * Turns the position objects an LV2 host sends into a running clock. The URIDs must be mapped
 * first; ReadLv2Position then checks an object's body and gathers its usable fields, and Apply
 * merges those into the HostTimeline. Advance carries frame and beat on between positions, and the
 * two static callbacks answer from the same state. A field the host leaves out keeps its last
 * value, so a position may tell just what changed.
 */
#include "shell/Lv2Timeline.h"

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>

#include "audio/HostEngine.h"

void Lv2TimelineUrids::Map(LV2_URID_Map* map) {
  if (!map) return;
  auto m = [map](const char* uri) { return map->map(map->handle, uri); };
  object = m(LV2_ATOM__Object);
  blank = m(LV2_ATOM__Blank);
  resource = m(LV2_ATOM__Resource);
  intType = m(LV2_ATOM__Int);
  longType = m(LV2_ATOM__Long);
  floatType = m(LV2_ATOM__Float);
  doubleType = m(LV2_ATOM__Double);
  position = m(LV2_TIME__Position);
  speed = m(LV2_TIME__speed);
  frame = m(LV2_TIME__frame);
  bar = m(LV2_TIME__bar);
  barBeat = m(LV2_TIME__barBeat);
  beatsPerBar = m(LV2_TIME__beatsPerBar);
  beat = m(LV2_TIME__beat);
  beatsPerMinute = m(LV2_TIME__beatsPerMinute);
}

namespace {

template <typename T>
T Load(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// A number atom's value; false for any other type or a size unlike its type's.
bool ReadNumber(const Lv2TimelineUrids& u, LV2_URID type, const uint8_t* body, uint32_t size,
                double* out) {
  if (type == u.intType && size == 4) *out = Load<int32_t>(body);
  else if (type == u.longType && size == 8) *out = double(Load<int64_t>(body));
  else if (type == u.floatType && size == 4) *out = Load<float>(body);
  else if (type == u.doubleType && size == 8) *out = Load<double>(body);
  else return false;
  return std::isfinite(*out);
}

}  // namespace

bool ReadLv2Position(const Lv2TimelineUrids& u, LV2_URID type, const uint8_t* bytes, uint32_t size,
                     Lv2Position* out) {
  *out = Lv2Position();
  // Without the first test, an unmapped position URID of 0 would match an object whose otype is 0.
  if (!u.position || !u.IsObjectType(type) || size < sizeof(LV2_Atom_Object_Body)) return false;
  const auto body = Load<LV2_Atom_Object_Body>(bytes);
  if (body.otype != u.position) return false;
  for (size_t at = sizeof body; at + sizeof(LV2_Atom_Property_Body) <= size;) {
    const auto property = Load<LV2_Atom_Property_Body>(bytes + at);
    const uint8_t* value = bytes + at + sizeof property;
    // Cannot wrap below zero: the loop condition has already found room for a whole property
    // header.
    const size_t room = size - at - sizeof property;
    if (property.value.size > room) break;
    // Properties start on 8-byte boundaries: a Float takes 16 + 4 bytes, rounded up to 24, so `at`
    // goes from 8 to 32. Stepping on before the value is judged lets `continue` below skip a bad
    // one without reading it again.
    at += (sizeof property + size_t(property.value.size) + 7) & ~size_t(7);
    double v;
    if (!ReadNumber(u, property.value.type, value, property.value.size, &v)) continue;
    using P = Lv2Position;
    const double most = HostTimeline::kMaxFrame, bar = HostTimeline::kMaxBeatsPerBar;
    const struct {
      LV2_URID key;
      uint32_t bit;
      double* to;
      bool sound;
    } fields[] = {
        {u.speed, P::kSpeed, &out->speed, std::fabs(v) <= HostTimeline::kMaxSpeed},
        {u.frame, P::kFrame, &out->frame, std::fabs(v) <= most},
        {u.bar, P::kBar, &out->bar, std::fabs(v) <= most},
        {u.barBeat, P::kBarBeat, &out->barBeat, v >= 0.0 && v <= bar},
        {u.beatsPerBar, P::kBeatsPerBar, &out->beatsPerBar, v > 0.0 && v <= bar},
        {u.beat, P::kBeat, &out->beat, std::fabs(v) <= most},
        {u.beatsPerMinute, P::kTempo, &out->tempo, v > 0.0 && v <= HostEngine::kMaxTempo},
    };
    for (const auto& f : fields)
      if (property.key == f.key) {
        // An unsound value leaves both field and bit as they were. When a key occurs twice, the
        // last sound value counts.
        if (f.sound) {
          *f.to = v;
          out->has |= f.bit;
        }
        break;
      }
  }
  return true;
}

void HostTimeline::Apply(const Lv2Position& p) {
  _told = true;
  // Taken before the speed is replaced. Going from 0 to 1 counts as a change, going from 1 to 2
  // does not.
  const bool wasPlaying = Playing();
  if (p.has & Lv2Position::kSpeed) _speed = p.speed;
  bool moved = false;
  if (p.has & Lv2Position::kFrame) {
    // Compared with the frame Advance has reached, so a host that repeats the expected frame
    // reports no jump.
    moved = p.frame != _frame;
    _frame = p.frame;
  }
  if (moved || Playing() != wasPlaying) _changed = true;
  if (p.has & Lv2Position::kTempo) _tempo = p.tempo;
  // Stored before the beat is worked out, so that bar and barBeat are combined with the bar length
  // of the same object.
  if (p.has & Lv2Position::kBeatsPerBar) _beatsPerBar = p.beatsPerBar;
  const uint32_t barAndBeat = Lv2Position::kBar | Lv2Position::kBarBeat;
  if (p.has & Lv2Position::kBeat) {
    _beat = p.beat;
    _beatKnown = true;
  } else if ((p.has & barAndBeat) == barAndBeat && _beatsPerBar > 0.0 && p.barBeat < _beatsPerBar) {
    // Bar 2 with 4 beats per bar and a bar beat of 1.5 gives beat 9.5.
    _beat = p.bar * _beatsPerBar + p.barBeat;
    _beatKnown = true;
  } else if (moved) {
    // Moved without saying to which beat.
    _beatKnown = false;
  }
}

void HostTimeline::Advance(uint32_t frames) {
  if (_speed == 0.0 || frames == 0) return;
  const double step = _speed * frames;
  _frame = std::fmax(-kMaxFrame, std::fmin(kMaxFrame, _frame + step));
  // At 48000 Hz, 120 beats per minute and speed 1, 24000 frames add 24000 * 120 / (60 * 48000) = 1
  // beat. A negative speed counts backwards.
  if (_beatKnown && _tempo > 0.0 && _rate > 0.0) _beat += step * _tempo / (60.0 * _rate);
}

double HostTimeline::Beat() const {
  if (_beatKnown) return _beat;
  // Frame 96000 at 48000 Hz and 120 beats per minute is 2 seconds, so beat 4.
  return _tempo > 0.0 && _rate > 0.0 ? _frame / _rate * _tempo / 60.0 : 0.0;
}

OSStatus HostTimeline::TransportState(void* timeline, bool* isPlaying, bool* changed,
                                      double* samplePosition, bool* isCycling,
                                      double* cycleStartBeat, double* cycleEndBeat) {
  auto* t = static_cast<HostTimeline*>(timeline);
  if (isPlaying) *isPlaying = t->Playing();
  if (changed) *changed = t->_changed;
  // Reading clears the flag, so one start, stop or jump is reported to a single call.
  t->_changed = false;
  if (samplePosition) *samplePosition = t->_frame > 0.0 ? t->_frame : 0.0;
  if (isCycling) *isCycling = false;
  if (cycleStartBeat) *cycleStartBeat = 0.0;
  if (cycleEndBeat) *cycleEndBeat = 0.0;
  return noErr;
}

OSStatus HostTimeline::BeatAndTempo(void* timeline, double* currentBeat, double* currentTempo) {
  const auto* t = static_cast<const HostTimeline*>(timeline);
  // Returns before either output is written; callers must look at the status first.
  if (!(t->_tempo > 0.0)) return kAudioUnitErr_CannotDoInCurrentContext;
  if (currentBeat) *currentBeat = t->Beat();
  if (currentTempo) *currentTempo = t->_tempo;
  return noErr;
}
