// A drawable with no extent, for the scene benchmarks: the traverser, the
// commit and a group's children see only the base.
#pragma once

#include <memory>

#include "sg/Drawable.h"

class BenchLeaf : public SgDrawable {
public:
  static std::shared_ptr<BenchLeaf> New() { return std::shared_ptr<BenchLeaf>(new BenchLeaf); }

protected:
  Box _GetBounds() const override { return Box(); }
  std::shared_ptr<SgDrawable> _RayCast(const Ray&, double*) override { return nullptr; }
};
