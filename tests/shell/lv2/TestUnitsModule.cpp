// Linked into the test bundle's module only: the kit's test units are
// registered when a host loads the module, so documents of the test script
// set make the same units in a host as in a program that registers them.
#include "shell/TestUnits.h"

namespace {

const bool gRegistered = (RegisterTestUnits(), true);

}  // namespace
