/*
 * Keeps an ordered set of children in an array that may hold null gaps, with a map from child to
 * slot. Lookups and changes call _Index first, since a copy starts without its map; from then on
 * slots, map and count must change together.
 */
#include "sg/ChildList.h"

#include "util/Error.h"

namespace {

// Gaps are closed once there are more of them than children (and enough to
// be worth a pass): each removal then pays for at most one move.
constexpr size_t kLeastGapsToClose = 32;

}  // namespace

SgChildList& SgChildList::operator=(const SgChildList& other) {
  if (this == &other) return *this;
  _slots.clear();
  _slots.reserve(other._count);
  for (const Child& child : other) _slots.push_back(child);
  _count = other._count;
  _places.clear();
  // The cleared map is already right for an empty list; otherwise _Index fills it later.
  _indexed = _count == 0;
  return *this;
}

const SgChildList::Child& SgChildList::back() const {
  // Removals never leave a gap at the end.
  VB_ASSERT(_count > 0);
  return _slots.back();
}

const SgChildList::Child& SgChildList::operator[](size_t i) const {
  VB_ASSERT(i < _count);
  if (_count == _slots.size()) return _slots[i];
  for (const Child& child : *this)
    if (i-- == 0) return child;
  return _slots.back();  // not reached
}

// Const, yet it writes the mutable map, so a copy's first lookup must not run beside another use
// of that copy.
void SgChildList::_Index() const {
  if (_indexed) return;
  _places.clear();
  _places.reserve(_count);
  for (size_t i = 0; i < _slots.size(); ++i)
    if (_slots[i]) _places.emplace(_slots[i].get(), i);
  _indexed = true;
}

bool SgChildList::Contains(const SgDrawable* child) const {
  _Index();
  return _places.count(child) != 0;
}

bool SgChildList::Append(const Child& child) {
  VB_ASSERT(child);
  _Index();
  // The emplace is lookup and insertion in one; a refusal leaves the list unchanged.
  if (!_places.emplace(child.get(), _slots.size()).second) return false;
  _slots.push_back(child);
  ++_count;
  return true;
}

bool SgChildList::Remove(const SgDrawable* child) {
  _Index();
  auto place = _places.find(child);
  if (place == _places.end()) return false;
  _slots[place->second].reset();
  _places.erase(place);
  --_count;
  while (!_slots.empty() && !_slots.back()) _slots.pop_back();
  // With 31 gaps nothing moves. At 60 gaps and 60 children it still waits; the next removal that
  // leaves a gap makes it 61 against 59 and compacts.
  const size_t gaps = _slots.size() - _count;
  if (gaps >= kLeastGapsToClose && gaps > _count) _Compact();
  return true;
}

void SgChildList::_Compact() {
  size_t to = 0;
  for (size_t from = 0; from < _slots.size(); ++from) {
    if (!_slots[from]) continue;
    if (to != from) {
      // Slots move only towards the front, so order is kept, and the moved-from pointers are null.
      _slots[to] = std::move(_slots[from]);
      _places[_slots[to].get()] = to;
    }
    ++to;
  }
  _slots.resize(to);
}
