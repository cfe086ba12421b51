// Self-check of the derived-data map.
#include "util/DerivedDataMap.h"

#include "util/TestRegistry.h"

namespace {

class Source : public WeakBase {};

class Derived : public PtrBase {};

bool _cleanFunctionCalled = false;

void CleanFunction(const RefPtr<Derived>&) { _cleanFunctionCalled = true; }

void testDerivedDataMap() {
  VB_TRACE();
  DerivedDataMap<Source, Derived> map;
  VB_ASSERT(map.GetSize() == 0);
  {
    // Dies at the closing brace, which only queues its key through ObjectDeleted, so the map still
    // holds the entry until Clean runs below.
    Source source;
    RefPtr<Derived> d = map.Get(&source);
    VB_ASSERT(map.GetSize() == 1);
    VB_ASSERT(d == map.Get(&source));
  }
  _cleanFunctionCalled = false;
  // Passes the entry to the function before erasing it, so the two checks below cover both steps.
  map.Clean(CleanFunction);
  VB_ASSERT(_cleanFunctionCalled);
  VB_ASSERT(map.GetSize() == 0);
}

TestRegistration derivedDataMapRegistration("testDerivedDataMap", testDerivedDataMap);

}  // namespace
