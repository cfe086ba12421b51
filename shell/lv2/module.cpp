// velbrin.so: the LV2 module of the bundle. It holds the whole system and
// its own LuaJIT, and exports only the plug-in's and the UI's descriptor
// entries (exports.map).
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include "shell/Lv2Adapter.h"
#include "shell/Lv2Ui.h"

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return VelbrinLv2Descriptor(index);
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return VelbrinLv2UiDescriptor(index);
}
