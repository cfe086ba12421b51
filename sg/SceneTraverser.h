// Flattens the subtree under a root into the list of drawables to draw, in
// depth-first pre-order (children in their group's order), each with the
// opacity and the transform accumulated from the root. Subtrees whose
// accumulated opacity falls below 0.001 are left out; a group with its
// texture-cache hint set is visited but not entered. On a thread marked as
// rendering it reads the committed copies, so a frame sees one commit.
#pragma once

#include <memory>

#include "math/Mat.h"
#include "sg/Drawable.h"
#include "util/Array.h"

class SgSceneTraverser {
public:
  struct Visit {
    std::shared_ptr<SgDrawable> drawable;
    double opacity;      // product of the opacities from the root down, its own included
    Mat4 modelview;      // product of the transforms from the root down, its own included
    int index;           // position in the list
  };
  // A visit list, as Traverse returns it.
  using Traversal = Array<Visit>;

  SgSceneTraverser() = default;
  explicit SgSceneTraverser(std::shared_ptr<SgDrawable> root) : root(std::move(root)) {}

  // The visits of the subtree under root, starting from the identity and
  // opacity 1; empty when root is empty.
  Array<Visit> Traverse();
  // The same into a list that is emptied first and keeps its capacity: a
  // drawing thread reusing one list allocates nothing in steady state.
  void Traverse(Array<Visit>* visits);
  // Visits d and its subtree; m and opacity are those of d's parent.
  void _Traverse(const std::shared_ptr<SgDrawable>& d, Mat4 m, double opacity, Array<Visit>* out);

  // Hands the references of a visit list that the drawing side is done
  // with to the owning side (SgReleaseQueue), which drops them at its next
  // commit. The list is left empty with its capacity.
  static void Release(Array<Visit>* visits);

  std::shared_ptr<SgDrawable> root;
};
