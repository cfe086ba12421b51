// velbrin.so: the LV2 module of the bundle. It exports only the descriptor
// entry; everything else is in the system's shared library beside it.
#include <lv2/core/lv2.h>

#include "shell/Lv2Adapter.h"

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return VelbrinLv2Descriptor(index);
}
