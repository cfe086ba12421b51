// The parameters of a hosted unit as its views see them, shared between the
// node (which owns the unit) and the views (which live on the window
// thread), so that neither waits for the other.
//
// The descriptions are fixed when the node is made. Values travel without
// locks: a view (or a script) sets a wanted value, which the unit takes at
// its next block, or sooner when the editing side holds the unit anyway;
// after each block the node reports the unit's values back. What a view
// shows is the wanted value while one is pending, else the last report. A
// wanted value is constrained first: clamped to the range, and snapped to
// the parameter's steps (on or off, whole numbers, the listed choices).
//
// LV2 plug-ins also have control outputs (meters, latency): their values
// are reported by port index for the plug-in's own UI.
//
// Threads: Set, Get and the descriptions from any thread; TakePending and
// the reports from the one thread that holds the unit at the time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "util/Array.h"

// One parameter of a hosted unit.
struct AudioAUNodeParameter {
  enum Kind : uint8_t {
    kContinuous,   // any value in the range
    kToggle,       // off (the minimum) or on (the maximum)
    kInteger,      // whole numbers in the range
    kEnumeration,  // only the values of `choices`
  };

  uint32_t id = 0;
  std::string name;
  float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f, value = 0.0f;
  std::string unit;  // shown after the value ("dB", "Hz", "%"), or empty
  Kind kind = kContinuous;
  bool logarithmic = false;  // moved on a logarithmic scale (the minimum is above 0)
  Array<std::pair<float, std::string> > choices;  // value and label, by value
  int32_t port = -1;  // an LV2 plug-in's port index of the control, else -1
};

// The value nearest to `value` that the parameter can take; NaN stays NaN.
float ConstrainParameterValue(const AudioAUNodeParameter& parameter, float value);

class UnitControls {
public:
  UnitControls(Array<AudioAUNodeParameter> parameters, Array<uint32_t> outputPorts);
  UnitControls(const UnitControls&) = delete;
  UnitControls& operator=(const UnitControls&) = delete;

  size_t Count() const { return _parameters.size(); }
  // The description (its `value` is the one the unit had when it was made).
  const AudioAUNodeParameter& Parameter(size_t k) const { return _parameters[k]; }
  // The index of the parameter with that id, or -1.
  int Find(uint32_t id) const;
  // The index of the parameter on that LV2 port, or -1.
  int FindPort(uint32_t port) const;
  // The value to show: the wanted one while pending, else the unit's.
  float Get(size_t k) const;
  // Wants the constrained value; false for a bad index or NaN.
  bool Set(size_t k, float value);

  size_t OutputCount() const { return _outputPorts.size(); }
  uint32_t OutputPort(size_t j) const { return _outputPorts[j]; }
  float Output(size_t j) const { return _outputs[j].load(std::memory_order_relaxed); }

  // ---- The side holding the unit ----
  bool HasPending() const { return _pending.load(std::memory_order_acquire); }
  // Hands every pending value to apply(id, value), once each, in index order.
  template <typename Apply>
  void TakePending(Apply&& apply) {
    if (!_pending.exchange(false, std::memory_order_acq_rel)) return;
    for (size_t k = 0; k < _parameters.size(); k++)
      if (_dirty[k].exchange(false, std::memory_order_acq_rel))
        apply(_parameters[k].id, _wanted[k].load(std::memory_order_relaxed));
  }
  void Report(size_t k, float value) { _reported[k].store(value, std::memory_order_relaxed); }
  void ReportOutput(size_t j, float value) { _outputs[j].store(value, std::memory_order_relaxed); }
  // Drops every pending value (the unit took a whole state instead).
  void DropPending();

private:
  Array<AudioAUNodeParameter> _parameters;
  Array<uint32_t> _outputPorts;
  std::unique_ptr<std::atomic<float>[]> _reported, _wanted, _outputs;
  std::unique_ptr<std::atomic<bool>[]> _dirty;
  std::atomic<bool> _pending{false};
};
