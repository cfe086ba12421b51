// The LV2 side of the torture: a lilv world over one folder of bundles, our
// plug-in in it, instances with a URID map, and its state through the
// plug-in's state interface and through lilv's state files.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/Lv2Adapter.h"
#include "tools/common/HostTools.h"

namespace torture {

using host_tools::UridMap;

class Lv2World {
public:
  explicit Lv2World(const std::string& path) {
    world = lilv_world_new();
    LilvNode* p = lilv_new_string(world, path.c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, p);
    lilv_node_free(p);
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kVelbrinLv2Uri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    for (auto& a : audio) a.assign(8192, 0.0f);
  }
  ~Lv2World() { lilv_world_free(world); }
  Lv2World(const Lv2World&) = delete;

  // An activated instance with the four audio ports on `audio`; null when
  // the plug-in refuses. A `maxBlock` above 0 is announced as the host's
  // buf-size maxBlockLength (and half of it as nominalBlockLength) through
  // the options feature.
  LilvInstance* Instantiate(double rate, int32_t maxBlock = 0) {
    blockLengths[0] = maxBlock;
    blockLengths[1] = std::max(1, maxBlock / 2);
    const LV2_URID intType = urids.Map(LV2_ATOM__Int);
    options[0] = {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__maxBlockLength),
                  sizeof(int32_t), intType, &blockLengths[0]};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__nominalBlockLength),
                  sizeof(int32_t), intType, &blockLengths[1]};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    optionsFeature = {LV2_OPTIONS__options, options};
    const LV2_Feature* features[] = {&urids.mapFeature, &urids.unmapFeature, &optionsFeature,
                                     nullptr};
    if (maxBlock <= 0) features[2] = nullptr;
    LilvInstance* i = lilv_plugin_instantiate(plugin, rate, features);
    if (!i) return nullptr;
    for (uint32_t p = 0; p < 4; ++p) lilv_instance_connect_port(i, p, audio[p].data());
    lilv_instance_activate(i);
    return i;
  }
  const LV2_State_Interface* State(LilvInstance* i) {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(i, LV2_STATE__interface));
  }
  // Hands the plug-in a document (bytes of the given atom type) through its
  // state interface; its answer.
  LV2_State_Status SetDocument(LilvInstance* i, const std::string& bytes, const char* type = LV2_ATOM__Chunk) {
    const LV2_State_Interface* s = State(i);
    if (!s) return LV2_STATE_ERR_NO_FEATURE;
    Retrieved r{bytes, urids.Map(type)};
    return s->restore(lilv_instance_get_handle(i), &Retrieve, &r, 0, urids.features);
  }
  // The document the plug-in saves through its state interface.
  std::string Document(LilvInstance* i) {
    std::string bytes = "(no document)";
    if (const LV2_State_Interface* s = State(i))
      s->save(lilv_instance_get_handle(i), &Store, &bytes, LV2_STATE_IS_POD, nullptr);
    return bytes;
  }
  // lilv's state of the instance written to dir/state.ttl.
  bool Save(LilvInstance* instance, const std::string& dir) {
    LilvState* state = lilv_state_new_from_instance(plugin, instance, &urids.map, nullptr,
                                                    dir.c_str(), dir.c_str(), dir.c_str(),
                                                    nullptr, nullptr, 0, nullptr);
    if (!state) return false;
    int r = lilv_state_save(world, &urids.map, &urids.unmap, state, nullptr, dir.c_str(), "state.ttl");
    lilv_state_free(state);
    return r == 0;
  }
  bool Restore(LilvInstance* instance, const std::string& file) {
    LilvState* state = lilv_state_new_from_file(world, &urids.map, nullptr, file.c_str());
    if (!state) return false;
    lilv_state_restore(state, instance, nullptr, nullptr, 0, nullptr);
    lilv_state_free(state);
    return true;
  }

  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  UridMap urids;
  std::vector<float> audio[4];  // in_l, in_r, out_l, out_r
  // What Instantiate announced (read by the plug-in while it instantiates).
  int32_t blockLengths[2] = {0, 0};
  LV2_Options_Option options[3] = {};
  LV2_Feature optionsFeature = {LV2_OPTIONS__options, nullptr};

private:
  struct Retrieved {
    std::string bytes;
    uint32_t type;
  };
  static const void* Retrieve(LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type,
                              uint32_t* flags) {
    auto* r = static_cast<Retrieved*>(handle);
    *size = r->bytes.size();
    *type = r->type;
    *flags = LV2_STATE_IS_POD;
    return r->bytes.data();
  }
  static LV2_State_Status Store(LV2_State_Handle handle, uint32_t, const void* value, size_t size,
                                uint32_t, uint32_t) {
    static_cast<std::string*>(handle)->assign(static_cast<const char*>(value), size);
    return LV2_STATE_SUCCESS;
  }
};

}  // namespace torture
