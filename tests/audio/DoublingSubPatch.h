// The smallest sub-patch that shows which input each voice reads: input
// node "x" through "Mult" by 2 to output node "y". Shared by the tests and
// the benchmarks (no test framework here).
#pragma once

#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"

struct DoublingSubPatch {
  WeakPtr<AudioInputNode> x;
  WeakPtr<AudioOutputNode> y;
  WeakPtr<AudioNode> twice;  // the "Mult"; its "a" reads x
};

inline DoublingSubPatch MakeDoublingSubPatch(const RefPtr<AudioPatch>& sub) {
  DoublingSubPatch d;
  d.x = sub->NewInput("x", 0);
  d.y = sub->NewOutput("y", 0);
  d.twice = sub->NewNode("Mult");
  d.twice->GetInput("a")->Connect(d.x->GetOutput("in"));
  d.twice->GetInput("b")->SetFallback(2.0f);
  d.y->GetInput("out")->Connect(d.twice->GetOutput("product"));
  return d;
}
