/*
 * Keeps two values per parameter: the last one the unit reported and the one a view wants. Set
 * stores and marks a wanted value, the thread holding the unit takes the marked ones and reports
 * back, and Get picks between the two, all through atomics without a lock.
 */
#include "shell/UnitControls.h"

#include <algorithm>
#include <cmath>

float ConstrainParameterValue(const AudioAUNodeParameter& p, float value) {
  if (std::isnan(value)) return value;
  const float lo = std::min(p.minimum, p.maximum), hi = std::max(p.minimum, p.maximum);
  value = std::clamp(value, lo, hi);
  switch (p.kind) {
    // The midpoint counts as on: in a range of 0 to 1, 0.5 gives 1.
    case AudioAUNodeParameter::kToggle: return value >= (lo + hi) / 2 ? hi : lo;
    case AudioAUNodeParameter::kInteger: {
      float whole = std::round(value);
      // Rounding can leave a fractional range: in 0.3 to 3.7, 3.6 rounds to 4 and falls back to 3.
      // A range without a whole number, such as 0.2 to 0.8, keeps the clamped value.
      if (whole > hi) whole = std::floor(hi);
      if (whole < lo) whole = std::ceil(lo);
      return whole >= lo && whole <= hi ? whole : value;
    }
    case AudioAUNodeParameter::kEnumeration: {
      if (p.choices.empty()) return value;
      float best = p.choices[0].first;
      // On a tie the earlier choice stays.
      for (const auto& [choice, label] : p.choices)
        if (std::fabs(choice - value) < std::fabs(best - value)) best = choice;
      return best;
    }
    default: return value;
  }
}

UnitControls::UnitControls(Array<AudioAUNodeParameter> parameters, Array<uint32_t> outputPorts)
    : _parameters(std::move(parameters)), _outputPorts(std::move(outputPorts)) {
  const size_t n = _parameters.size();
  _reported = std::make_unique<std::atomic<float>[]>(n);
  _wanted = std::make_unique<std::atomic<float>[]>(n);
  _dirty = std::make_unique<std::atomic<bool>[]>(n);
  _outputs = std::make_unique<std::atomic<float>[]>(_outputPorts.size());
  for (size_t k = 0; k < n; k++) {
    _reported[k].store(_parameters[k].value);
    _wanted[k].store(_parameters[k].value);
    _dirty[k].store(false);
  }
  for (size_t j = 0; j < _outputPorts.size(); j++) _outputs[j].store(0.0f);
}

int UnitControls::Find(uint32_t id) const {
  for (size_t k = 0; k < _parameters.size(); k++)
    if (_parameters[k].id == id) return int(k);
  return -1;
}

int UnitControls::FindPort(uint32_t port) const {
  for (size_t k = 0; k < _parameters.size(); k++)
    if (_parameters[k].port == int32_t(port)) return int(k);
  return -1;
}

float UnitControls::Get(size_t k) const {
  if (k >= _parameters.size()) return 0.0f;
  if (_dirty[k].load(std::memory_order_acquire)) return _wanted[k].load(std::memory_order_relaxed);
  return _reported[k].load(std::memory_order_relaxed);
}

bool UnitControls::Set(size_t k, float value) {
  if (k >= _parameters.size() || std::isnan(value)) return false;
  // The value goes before its mark and the mark before _pending. TakePending clears _pending and
  // then scans, so a mark that misses the scan leaves _pending true for the next one.
  _wanted[k].store(ConstrainParameterValue(_parameters[k], value), std::memory_order_relaxed);
  _dirty[k].store(true, std::memory_order_release);
  _pending.store(true, std::memory_order_release);
  return true;
}

void UnitControls::DropPending() {
  _pending.store(false, std::memory_order_release);
  for (size_t k = 0; k < _parameters.size(); k++) _dirty[k].store(false, std::memory_order_release);
}
