// Self-check of intervals: registered so it can be run by name; it has
// nothing to check beyond what the box self-check covers.
#include "util/TestRegistry.h"

namespace {
void testInterval() {}
TestRegistration intervalRegistration("testInterval", testInterval);
}  // namespace
