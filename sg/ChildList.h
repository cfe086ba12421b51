// The children of a group, in order. An array of shared pointers with an
// index from each child to its place, so that looking a child up, appending
// one and removing one take constant time on average, whatever the count:
// a removed child leaves an empty place behind, skipped by iteration, and
// the array closes its gaps once they outnumber the children.
//
// A copy holds the children without gaps and without the index (the drawing
// side's committed copy is only ever read); the first lookup in a copy
// builds it.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "util/Array.h"

class SgDrawable;

class SgChildList {
public:
  using Child = std::shared_ptr<SgDrawable>;

  // Walks the children in order, over the gaps.
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Child;
    using difference_type = std::ptrdiff_t;
    using pointer = const Child*;
    using reference = const Child&;

    const_iterator() = default;
    const_iterator(const Child* at, const Child* end) : _at(at), _end(end) { _Skip(); }
    reference operator*() const { return *_at; }
    pointer operator->() const { return _at; }
    const_iterator& operator++() {
      ++_at;
      _Skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return _at == other._at; }
    bool operator!=(const const_iterator& other) const { return _at != other._at; }

  private:
    void _Skip() {
      while (_at != _end && !*_at) ++_at;
    }
    const Child* _at = nullptr;
    const Child* _end = nullptr;
  };

  SgChildList() = default;
  SgChildList(const SgChildList& other) { *this = other; }
  SgChildList& operator=(const SgChildList& other);
  SgChildList(SgChildList&&) = default;
  SgChildList& operator=(SgChildList&&) = default;

  const_iterator begin() const { return const_iterator(_slots.data(), _slots.data() + _slots.size()); }
  const_iterator end() const {
    const Child* last = _slots.data() + _slots.size();
    return const_iterator(last, last);
  }
  size_t size() const { return _count; }
  bool empty() const { return _count == 0; }
  // The last child; fatal when there is none.
  const Child& back() const;
  // The child at position i in order; fatal past the end. Constant time
  // unless removals left gaps, then linear.
  const Child& operator[](size_t i) const;

  bool Contains(const SgDrawable* child) const;
  // Appends the child unless it is there already; whether it was appended.
  bool Append(const Child& child);
  // Removes the child; whether it was there.
  bool Remove(const SgDrawable* child);

private:
  // Closes the gaps and renumbers the index.
  void _Compact();
  void _Index() const;

  Array<Child> _slots;  // the children in order, null where one was removed
  size_t _count = 0;    // the children, _slots less its gaps
  // Each child's place in _slots; built on first use in a copy.
  mutable std::unordered_map<const SgDrawable*, size_t> _places;
  mutable bool _indexed = true;
};
