// A leaf kind for tests: its own bounds are a double-buffered box, and its
// ray test is the box's slab test (the entry parameter, or 0 from inside).
// It counts how often its bounds are computed.
#pragma once

#include <atomic>
#include <memory>

#include "sg/Drawable.h"

class TestLeaf : public SgDrawable {
public:
  static std::shared_ptr<TestLeaf> New(const Box& box = Box()) {
    return std::shared_ptr<TestLeaf>(new TestLeaf(box));
  }

  void SetBox(const Box& box) {
    if (std::as_const(_box).Get() == box) return;
    _box.Set(box);
    _Invalidate();
  }
  void _Commit() override {
    if (_dirty) _box.Commit();
    SgDrawable::_Commit();
  }

  mutable std::atomic<int> boundsComputed{0};

protected:
  explicit TestLeaf(const Box& box) : _box(box) { _debugName = "Leaf"; }
  Box _GetBounds() const override {
    ++boundsComputed;
    return _box.Get();
  }
  std::shared_ptr<SgDrawable> _RayCast(const Ray& ray, double* t) override {
    float tnear = 0, tfar = 0;
    if (!_box.Get().Intersects(ray, &tnear, &tfar)) return nullptr;
    *t = tnear > 0 ? tnear : 0;
    return shared_from_this();
  }

private:
  SgState<Box> _box;
};

// The const read of a state, as the drawing side and the traverser read it.
template <typename T>
const T& Read(const SgState<T>& state) {
  return state.Get();
}
