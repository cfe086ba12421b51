// A small LV2 plug-in for the hosting tests: output = input × its gain. The
// gain is kept through the state interface as a plain-data property; a
// second property is not plain data (the host must leave it out), and a
// negative gain is refused on restore. It logs a line from every run, which
// the host must count rather than print. It also saves a file path (which
// the host must leave out) and logs any path it is given back.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <cstring>

namespace {

const char kUri[] = "urn:velbrin:test:stateful";
const char kGainKey[] = "urn:velbrin:test:stateful#gain";
const char kHandleKey[] = "urn:velbrin:test:stateful#handle";
const char kFileKey[] = "urn:velbrin:test:stateful#file";

struct Stateful {
  const float* in = nullptr;
  float* out = nullptr;
  float gain = 1.0f;
  LV2_URID gainKey = 0, handleKey = 0, fileKey = 0, atomFloat = 0, atomPath = 0, note = 0;
  LV2_Log_Log* log = nullptr;
};

LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Log_Log* log = nullptr;
  for (int i = 0; features && features[i]; i++) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
  }
  if (!map || !log) return nullptr;
  auto* self = new Stateful;
  self->gainKey = map->map(map->handle, kGainKey);
  self->handleKey = map->map(map->handle, kHandleKey);
  self->fileKey = map->map(map->handle, kFileKey);
  self->atomPath = map->map(map->handle, LV2_ATOM__Path);
  self->atomFloat = map->map(map->handle, LV2_ATOM__Float);
  self->note = map->map(map->handle, LV2_LOG__Note);
  self->log = log;
  log->printf(log->handle, self->note, "made\n");
  return self;
}

void Connect(LV2_Handle h, uint32_t port, void* data) {
  auto* self = static_cast<Stateful*>(h);
  if (port == 0) self->in = static_cast<const float*>(data);
  if (port == 1) self->out = static_cast<float*>(data);
}

void Run(LV2_Handle h, uint32_t frames) {
  auto* self = static_cast<Stateful*>(h);
  for (uint32_t i = 0; i < frames; i++) self->out[i] = self->in[i] * self->gain;
  self->log->printf(self->log->handle, self->note, "ran %u frames\n", frames);
}

void Cleanup(LV2_Handle h) { delete static_cast<Stateful*>(h); }

LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
  auto* self = static_cast<Stateful*>(h);
  store(handle, self->gainKey, &self->gain, sizeof self->gain, self->atomFloat,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  void* pointer = self;
  store(handle, self->handleKey, &pointer, sizeof pointer, self->atomFloat, 0);
  static const char kPath[] = "/tmp/stateful-sample.wav";
  store(handle, self->fileKey, kPath, sizeof kPath, self->atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  return LV2_STATE_SUCCESS;
}

LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
  auto* self = static_cast<Stateful*>(h);
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  if (const void* file = retrieve(handle, self->fileKey, &size, &type, &flags))
    self->log->printf(self->log->handle, self->note, "restored file %.*s\n", int(size), static_cast<const char*>(file));
  const void* value = retrieve(handle, self->gainKey, &size, &type, &flags);
  if (!value) return LV2_STATE_SUCCESS;
  if (size != sizeof(float) || type != self->atomFloat) return LV2_STATE_ERR_BAD_TYPE;
  float gain;
  std::memcpy(&gain, value, sizeof gain);
  if (gain < 0.0f) {
    self->gain = gain;  // half applied, then refused: the host puts the old state back
    return LV2_STATE_ERR_UNKNOWN;
  }
  self->gain = gain;
  return LV2_STATE_SUCCESS;
}

const void* ExtensionData(const char* uri) {
  static const LV2_State_Interface state = {Save, Restore};
  return std::strcmp(uri, LV2_STATE__interface) ? nullptr : &state;
}

const LV2_Descriptor kDescriptor = {kUri, Instantiate, Connect, nullptr, Run, nullptr, Cleanup, ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
