/*
 * Lists the LV2 plug-ins lilv finds and runs them as instances with audio, MIDI, controls and
 * saved state. Discovery reads each plug-in's description into an Lv2PluginInfo, or prints why it
 * cannot be hosted; Lv2Instance::Make then instantiates from that info through the lilv pointer it
 * carries, so the catalog's world must still exist at that point. _Init connects control, CV and
 * atom ports once, while Run connects the audio ports anew for each piece it renders. MIDI queued
 * before Run goes out with its first piece. Catalogs and instances share one process-wide URID
 * table, and one mutex guards the lilv worlds.
 */
#include "shell/Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "util/Error.h"

namespace {

// Atom port buffers: room for a block's MIDI and for what plug-ins send back.
constexpr size_t kAtomCapacity = 16384;
constexpr size_t kAtomCapacityLimit = size_t(1) << 20;

// lilv's world and plug-in data are not thread-safe: every lilv call that
// reads them (discovery, instantiation, freeing) holds this lock.
std::mutex& WorldMutex() {
  // Allocated once and not deleted, so the mutex is still valid for code that runs while static
  // objects are being destroyed.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// The id of a URI is its position in uris plus one, which leaves 0 free to mean "no id". Entries
// are only appended: a deque does not move its elements on emplace_back, so the text pointers
// Unmap returns stay good after the mutex is released. Removing an entry, or changing to a vector,
// would break both ids and pointers that plug-ins hold.
struct UridTable {
  std::mutex mutex;
  std::unordered_map<std::string, uint32_t> ids;
  std::deque<std::string> uris;  // id - 1 → URI; stable addresses
};

UridTable& Urids() {
  static UridTable* table = new UridTable;
  return *table;
}

// Map builds a std::string from its argument and so needs a real pointer; a null from a plug-in is
// answered here with 0, the id that stands for no URI.
LV2_URID MapCallback(LV2_URID_Map_Handle, const char* uri) { return uri ? Lv2Catalog::Map(uri) : 0; }
const char* UnmapCallback(LV2_URID_Unmap_Handle, LV2_URID id) { return Lv2Catalog::Unmap(id); }

// Whether the calling thread is inside Run (the audio thread).
thread_local bool tRunning = false;

// The handle is the owning Lv2Instance, which the Features constructor stores in log.handle; any
// other handle here would make the cast invalid.
int LogVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args) {
  return static_cast<Lv2Instance*>(handle)->_Log(type, format, args);
}

// Plug-ins may call either form of the log feature; this one packs its arguments into a va_list,
// so that both end in the instance's _Log.
int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = LogVPrintf(handle, type, format, args);
  va_end(args);
  return n;
}

// Features a plug-in may require and get from us.
bool Provided(const std::string& uri) {
  static const char* const kProvided[] = {
      LV2_URID__map,          LV2_URID__unmap,        LV2_OPTIONS__options,
      LV2_BUF_SIZE__boundedBlockLength, LV2_LOG__log, LV2_CORE__hardRTCapable,
      LV2_CORE__inPlaceBroken, LV2_CORE__isLive,
  };
  for (const char* p : kProvided)
    if (uri == p) return true;
  return false;
}

// These four must stay in step with the options array filled by the Features constructor: a URI
// accepted here without an entry there would let in a plug-in whose required option it then cannot
// find.
bool ProvidedOption(const std::string& uri) {
  return uri == LV2_BUF_SIZE__minBlockLength || uri == LV2_BUF_SIZE__maxBlockLength ||
         uri == LV2_BUF_SIZE__sequenceSize || uri == LV2_PARAMETERS__sampleRate;
}

// The maker's name when a plug-in gives no usable author. The host is the text after "://" up to
// the next slash, colon, question mark or hash, so a port number is cut off. A URI without "://",
// such as a urn, comes back whole, and so does one with an empty host, such as a file URI with
// three slashes.
std::string HostOfUri(const std::string& uri) {
  size_t start = uri.find("://");
  if (start == std::string::npos) return uri;
  start += 3;
  size_t end = uri.find_first_of("/:?#", start);
  std::string host = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return host.empty() ? uri : host;
}

// A node's text, freeing the node.
std::string Take(LilvNode* node) {
  // Use this for nodes the caller owns. Nodes that lilv keeps, such as a port's symbol or a
  // plug-in's URI, must be read without it, or they would be freed a second time. A null node
  // gives an empty text.
  std::string text;
  if (node) {
    const char* s = lilv_node_as_string(node);
    if (s) text = s;
    lilv_node_free(node);
  }
  return text;
}

// Descriptions may write a bound as 1 or as 1.0, so integer nodes count as numbers too. A missing
// or non-numeric node gives the fallback.
float NodeFloat(const LilvNode* node, float fallback) {
  if (node && (lilv_node_is_float(node) || lilv_node_is_int(node))) return lilv_node_as_float(node);
  return fallback;
}

// Whether a name reads "Maker: Name" with both parts present, as the
// component registry requires.
bool ValidUnitName(const std::string& name) {
  // For "A: B" the separator is at 1, and 1 + 2 < 4 holds. "A: " fails because 3 < 3 is false, and
  // ": B" fails because the maker before the separator is empty.
  size_t colon = name.find(": ");
  return colon != std::string::npos && colon > 0 && colon + 2 < name.size();
}

// The symbol a unit is shown with: its own units:symbol, else nothing.
std::string UnitSymbol(LilvWorld* world, const LilvNode* unit) {
  // A unit may be described inline by the plug-in or be a URI defined elsewhere, so its own symbol
  // is looked up in the world first and the table below serves only when that gives no text.
  if (!unit) return "";
  LilvNode* symbolKey = lilv_new_uri(world, LV2_UNITS__symbol);
  LilvNode* symbol = lilv_world_get(world, unit, symbolKey, nullptr);
  lilv_node_free(symbolKey);
  std::string text = symbol && lilv_node_is_string(symbol) ? lilv_node_as_string(symbol) : "";
  lilv_node_free(symbol);
  // An inline unit has no URI to look up in the table, so without a symbol it stays empty.
  if (!text.empty() || !lilv_node_is_uri(unit)) return text;
  // The standard units, when their descriptions are not installed.
  static const std::pair<const char*, const char*> kKnown[] = {
      {LV2_UNITS__db, "dB"},      {LV2_UNITS__hz, "Hz"},     {LV2_UNITS__khz, "kHz"},
      {LV2_UNITS__mhz, "MHz"},    {LV2_UNITS__ms, "ms"},     {LV2_UNITS__s, "s"},
      {LV2_UNITS__pc, "%"},       {LV2_UNITS__bpm, "BPM"},   {LV2_UNITS__cent, "ct"},
      {LV2_UNITS__semitone12TET, "semi"}, {LV2_UNITS__oct, "oct"}, {LV2_UNITS__degree, "deg"},
      {LV2_UNITS__frame, "frames"}, {LV2_UNITS__beat, "beats"}, {LV2_UNITS__bar, "bars"},
      {LV2_UNITS__min, "min"},    {LV2_UNITS__m, "m"},       {LV2_UNITS__cm, "cm"},
      {LV2_UNITS__mm, "mm"},      {LV2_UNITS__km, "km"},     {LV2_UNITS__midiNote, "note"},
  };
  const std::string uri = lilv_node_as_uri(unit);
  for (const auto& [known, shown] : kKnown)
    if (uri == known) return shown;
  return "";
}

// A control port's unit, steps and labels.
void ReadControlDetails(LilvWorld* world, const LilvPlugin* p, const LilvPort* port, Lv2PortInfo* pi) {
  // Needs pi->minimum to be set already, because the logarithmic test reads it; ReadPlugin
  // therefore reads the port's range first.
  auto has = [&](const char* uri) {
    LilvNode* property = lilv_new_uri(world, uri);
    bool yes = lilv_port_has_property(p, port, property);
    lilv_node_free(property);
    return yes;
  };
  pi->toggled = has(LV2_CORE__toggled);
  pi->integer = has(LV2_CORE__integer);
  pi->enumeration = has(LV2_CORE__enumeration);
  // A logarithmic scale has no place for zero or negative values. A range of 20 to 20000 keeps the
  // property, while 0 to 1 drops it and is treated as linear.
  pi->logarithmic = has(LV2_PORT_PROPS__logarithmic) && pi->minimum > 0.0f;
  LilvNode* unitKey = lilv_new_uri(world, LV2_UNITS__unit);
  LilvNodes* units = lilv_port_get_value(p, port, unitKey);
  lilv_node_free(unitKey);
  if (units && lilv_nodes_size(units) > 0) pi->unit = UnitSymbol(world, lilv_nodes_get_first(units));
  lilv_nodes_free(units);
  if (LilvScalePoints* points = lilv_port_get_scale_points(p, port)) {
    LILV_FOREACH(scale_points, i, points) {
      const LilvScalePoint* point = lilv_scale_points_get(points, i);
      const LilvNode* value = lilv_scale_point_get_value(point);
      const LilvNode* label = lilv_scale_point_get_label(point);
      // A scale point without a numeric value or without a label cannot be offered as a choice, so
      // it is left out and the other points are kept.
      if (!value || !(lilv_node_is_float(value) || lilv_node_is_int(value)) || !label) continue;
      float v = lilv_node_as_float(value);
      // A NaN would break the strict ordering the sort below depends on, and an infinite value is
      // no usable setting.
      if (!std::isfinite(v)) continue;
      pi->scalePoints.push_back({v, lilv_node_as_string(label)});
    }
    lilv_scale_points_free(points);
    // lilv's collection order carries no meaning, so points are put in ascending value. Points
    // with equal values keep the order in which they were read.
    std::stable_sort(pi->scalePoints.begin(), pi->scalePoints.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // An enumeration with no usable labels would leave nothing to choose from, so the port falls
  // back to an ordinary control.
  if (pi->enumeration && pi->scalePoints.empty()) pi->enumeration = false;
}

// The plug-in's UIs, with their types, files and required features.
void ReadUis(LilvWorld* world, const LilvPlugin* p, Lv2PluginInfo* info) {
  LilvUIs* uis = lilv_plugin_get_uis(p);
  LILV_FOREACH(uis, i, uis) {
    const LilvUI* ui = lilv_uis_get(uis, i);
    Lv2UiInfo u;
    u.uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
    const LilvNodes* classes = lilv_ui_get_classes(ui);
    LILV_FOREACH(nodes, c, classes) u.types.push_back(lilv_node_as_uri(lilv_nodes_get(classes, c)));
    // Turns a file URI into a local path. The parsed text is allocated by lilv and has to be
    // released with lilv_free; a missing node or a URI that is not a file gives an empty path.
    auto path = [](const LilvNode* node) {
      std::string text;
      if (node && lilv_node_is_uri(node))
        if (char* parsed = lilv_file_uri_parse(lilv_node_as_uri(node), nullptr)) {
          text = parsed;
          lilv_free(parsed);
        }
      return text;
    };
    u.bundlePath = path(lilv_ui_get_bundle_uri(ui));
    u.binaryPath = path(lilv_ui_get_binary_uri(ui));
    // A UI without a local binary or a type cannot be loaded, so it is passed over. This does not
    // refuse the plug-in, which can still run without that UI.
    if (u.binaryPath.empty() || u.types.empty()) continue;
    LilvNode* requiredKey = lilv_new_uri(world, LV2_CORE__requiredFeature);
    LilvNodes* required = lilv_world_find_nodes(world, lilv_ui_get_uri(ui), requiredKey, nullptr);
    lilv_node_free(requiredKey);
    LILV_FOREACH(nodes, r, required) {
      const LilvNode* feature = lilv_nodes_get(required, r);
      if (lilv_node_is_uri(feature)) u.requiredFeatures.push_back(lilv_node_as_uri(feature));
    }
    lilv_nodes_free(required);
    info->uis.push_back(std::move(u));
  }
  lilv_uis_free(uis);
}

// Reads one plug-in; false with the reason when it cannot be hosted.
bool ReadPlugin(LilvWorld* world, const LilvPlugin* p, Lv2PluginInfo* info, std::string* why) {
  // The URI and name are filled in before any check, because _Discover prints both when the
  // plug-in is refused.
  info->uri = lilv_node_as_uri(lilv_plugin_get_uri(p));
  std::string name = Take(lilv_plugin_get_name(p));
  if (name.empty()) name = info->uri;
  std::string author = Take(lilv_plugin_get_author_name(p));
  info->name = author + ": " + name;
  // Without an author (or with one that would not read as a maker), the
  // URI's host names the maker.
  if (author.empty() || !ValidUnitName(info->name)) info->name = HostOfUri(info->uri) + ": " + name;
  // Borrowed from the lilv world, not owned: it is good only as long as the catalog that made this
  // info.
  info->plugin = p;

  if (!lilv_plugin_verify(p)) {
    *why = "its description is incomplete";
    return false;
  }
  LilvNodes* required = lilv_plugin_get_required_features(p);
  LILV_FOREACH(nodes, i, required) {
    std::string feature = lilv_node_as_uri(lilv_nodes_get(required, i));
    if (!Provided(feature)) {
      // This early return has to free the list itself, as the release after the loop is skipped.
      lilv_nodes_free(required);
      *why = "it needs the feature " + feature;
      return false;
    }
  }
  lilv_nodes_free(required);

  LilvNode* requiredOption = lilv_new_uri(world, LV2_OPTIONS__requiredOption);
  LilvNodes* options = lilv_plugin_get_value(p, requiredOption);
  lilv_node_free(requiredOption);
  // Remembers the outcome across the loop, so that the option list is freed on one path whether or
  // not every option is provided.
  bool optionsOk = true;
  LILV_FOREACH(nodes, i, options) {
    const LilvNode* option = lilv_nodes_get(options, i);
    std::string uri = lilv_node_is_uri(option) ? lilv_node_as_uri(option) : "";
    if (!ProvidedOption(uri)) {
      *why = "it needs the option " + uri;
      optionsOk = false;
      break;
    }
  }
  lilv_nodes_free(options);
  if (!optionsOk) return false;

  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* cv = lilv_new_uri(world, LV2_CORE__CVPort);
  LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
  LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
  LilvNode* midiEvent = lilv_new_uri(world, LV2_MIDI__MidiEvent);
  LilvNode* minimumSize = lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize);
  // From here on failures set ok instead of returning, so the type nodes created above are freed
  // in one place after the loop.
  bool ok = true;
  bool midiIn = false;
  uint32_t n = lilv_plugin_get_num_ports(p);
  for (uint32_t i = 0; i < n && ok; i++) {
    const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
    Lv2PortInfo pi;
    pi.symbol = lilv_node_as_string(lilv_port_get_symbol(p, port));
    pi.name = Take(lilv_port_get_name(p, port));
    if (pi.name.empty()) pi.name = pi.symbol;
    bool in = lilv_port_is_a(p, port, input), out = lilv_port_is_a(p, port, output);
    // Equal flags mean the port is declared as neither direction, or as both; either way there is
    // no telling who writes its buffer.
    if (in == out) {
      *why = "its port '" + pi.symbol + "' is neither an input nor an output";
      ok = false;
      break;
    }
    pi.input = in;
    if (lilv_port_is_a(p, port, audio)) {
      pi.kind = Lv2PortInfo::kAudio;
      (in ? info->audioInputs : info->audioOutputs)++;
    } else if (lilv_port_is_a(p, port, control)) {
      pi.kind = Lv2PortInfo::kControl;
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(p, port, &def, &min, &max);
      pi.minimum = NodeFloat(min, 0.0f);
      pi.maximum = NodeFloat(max, 1.0f);
      // std::clamp on the next line requires the lower bound not to exceed the upper, so reversed
      // bounds are exchanged first. A range given as 10 to 0 becomes 0 to 10; a default of 12 then
      // becomes 10, and a missing default becomes 0.
      if (pi.maximum < pi.minimum) std::swap(pi.minimum, pi.maximum);
      pi.defaultValue = std::clamp(NodeFloat(def, pi.minimum), pi.minimum, pi.maximum);
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      ReadControlDetails(world, p, port, &pi);
    } else if (lilv_port_is_a(p, port, cv)) {
      pi.kind = Lv2PortInfo::kCV;
    } else if (lilv_port_is_a(p, port, atom)) {
      pi.kind = Lv2PortInfo::kAtom;
      // MIDI support counts on inputs only: it decides the unit's kind below and which port
      // QueueMidi writes to. An atom output that sends MIDI does not make the plug-in an
      // instrument.
      pi.midi = in && lilv_port_supports_event(p, port, midiEvent);
      if (pi.midi) midiIn = true;
      LilvNodes* sizes = lilv_port_get_value(p, port, minimumSize);
      LILV_FOREACH(nodes, s, sizes) {
        const LilvNode* size = lilv_nodes_get(sizes, s);
        if (lilv_node_is_int(size) && size_t(std::max(0, lilv_node_as_int(size))) > kAtomCapacityLimit) {
          *why = "its port '" + pi.symbol + "' needs a buffer larger than 1 MiB";
          ok = false;
        }
      }
      lilv_nodes_free(sizes);
    } else {
      *why = "its port '" + pi.symbol + "' is of a kind we cannot connect";
      ok = false;
    }
    // One entry is added per port in index order, so ports[i] describes lilv's port i. _Init
    // relies on this when it connects ports by index.
    info->ports.push_back(pi);
  }
  for (LilvNode* node : {audio, control, cv, atom, input, output, midiEvent, minimumSize}) lilv_node_free(node);
  if (!ok) return false;
  ReadUis(world, p, info);
  // Audio input and MIDI input together decide the kind: both give a music effect, audio alone an
  // effect, MIDI alone an instrument, and neither a generator. Outputs play no part.
  bool audioIn = info->audioInputs > 0;
  info->kind = audioIn ? (midiIn ? Lv2UnitKind::kMusicEffect : Lv2UnitKind::kEffect)
                       : (midiIn ? Lv2UnitKind::kInstrument : Lv2UnitKind::kGenerator);
  return true;
}

}  // namespace

// ---- Catalog ---------------------------------------------------------------

Lv2Catalog& Lv2Catalog::Get() {
  // The shared catalog is not deleted, so infos and lilv pointers taken from it stay valid until
  // the process ends.
  static Lv2Catalog* catalog = new Lv2Catalog;
  return *catalog;
}

Lv2Catalog::Lv2Catalog() {
  // Held through _Discover, which makes many lilv calls but takes no lock of its own. The mutex is
  // not recursive, so locking again in there would deadlock.
  std::lock_guard<std::mutex> lock(WorldMutex());
  _world = lilv_world_new();
  lilv_world_load_all(_world);
  _Discover();
}

Lv2Catalog::Lv2Catalog(const std::string& path) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  LilvWorld* world = lilv_world_new();
  _world = world;
  LilvNode* value = lilv_new_string(world, path.c_str());
  // The search path has to be set before lilv_world_load_all, which is the step that reads it; set
  // later, the standard locations would be searched instead of the given path.
  lilv_world_set_option(world, LILV_OPTION_LV2_PATH, value);
  lilv_node_free(value);
  lilv_world_load_all(world);
  _Discover();
}

Lv2Catalog::~Lv2Catalog() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  lilv_world_free(_world);
}

// The caller must hold WorldMutex. A plug-in that cannot be hosted costs one message and does not
// stop the others from being listed.
void Lv2Catalog::_Discover() {
  LilvWorld* world = _world;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
  LILV_FOREACH(plugins, i, plugins) {
    const LilvPlugin* p = lilv_plugins_get(plugins, i);
    // Our own plug-in is skipped before it is read, so it is neither listed nor reported as
    // refused.
    if (std::string(lilv_node_as_uri(lilv_plugin_get_uri(p))) == kOwnPluginUri) continue;
    Lv2PluginInfo info;
    std::string why;
    if (ReadPlugin(world, p, &info, &why))
      _plugins.push_back(std::move(info));
    else
      Println("LV2 plug-in '%' (%) is not listed: %", info.name, info.uri, why);
  }
}

// Names need not be unique: of two plug-ins with the same name the first discovered is found. The
// pointer leads into the catalog's own list, so it must not outlive the catalog.
const Lv2PluginInfo* Lv2Catalog::Find(const std::string& name) const {
  for (const Lv2PluginInfo& info : _plugins)
    if (info.name == name) return &info;
  return nullptr;
}

// Gives the same id for the same text each time, adding the URI on first sight. The first URI is
// stored and the size is then 1, so ids start at 1. The argument must not be null. Ids depend on
// the order of calls in this process, so they must not be written into saved data.
uint32_t Lv2Catalog::Map(const char* uri) {
  UridTable& t = Urids();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.ids.find(uri);
  if (it != t.ids.end()) return it->second;
  t.uris.emplace_back(uri);
  uint32_t id = uint32_t(t.uris.size());
  t.ids.emplace(t.uris.back(), id);
  return id;
}

const char* Lv2Catalog::Unmap(uint32_t id) {
  UridTable& t = Urids();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Id 0 and ids not yet handed out have no text. Id 3, for example, reads uris[2].
  if (id == 0 || id > t.uris.size()) return nullptr;
  return t.uris[id - 1].c_str();
}

// ---- Instance --------------------------------------------------------------

struct Lv2Instance::Features {
  // The feature entries and the options point at sibling members, so this object must not be
  // copied or moved once built. The plug-in may keep these pointers, so it also has to live as
  // long as the plug-in instance.
  LV2_URID_Map map{nullptr, MapCallback};
  LV2_URID_Unmap unmap{nullptr, UnmapCallback};
  LV2_Log_Log log{nullptr, LogPrintf, LogVPrintf};
  int32_t minBlock = 1;
  int32_t maxBlock = int32_t(kLv2MaxBlock);
  int32_t sequenceSize = int32_t(kAtomCapacity);
  float sampleRate = 0.0f;
  // Four options and the all-zero entry that ends the list; plug-ins walk it until they meet that
  // entry, so one more option needs a larger array.
  LV2_Options_Option options[5];
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
  LV2_Feature logFeature{LV2_LOG__log, &log};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
  LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  const LV2_Feature* list[6] = {&mapFeature, &unmapFeature, &logFeature, &optionsFeature, &boundedFeature,
                                nullptr};
  uint32_t atomSequence = 0, atomChunk = 0, midiEvent = 0;

  // All URIs the instance needs later are mapped here, so QueueMidi and the port reset work from
  // stored ids and do not take the table's mutex while audio runs.
  Features(Lv2Instance* owner, double rate) {
    log.handle = owner;
    sampleRate = float(rate);
    uint32_t atomInt = Lv2Catalog::Map(LV2_ATOM__Int), atomFloat = Lv2Catalog::Map(LV2_ATOM__Float);
    options[0] = {LV2_OPTIONS_INSTANCE, 0, Lv2Catalog::Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                  atomInt, &minBlock};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, Lv2Catalog::Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                  atomInt, &maxBlock};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, Lv2Catalog::Map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t),
                  atomInt, &sequenceSize};
    options[3] = {LV2_OPTIONS_INSTANCE, 0, Lv2Catalog::Map(LV2_PARAMETERS__sampleRate), sizeof(float),
                  atomFloat, &sampleRate};
    options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    atomSequence = Lv2Catalog::Map(LV2_ATOM__Sequence);
    atomChunk = Lv2Catalog::Map(LV2_ATOM__Chunk);
    midiEvent = Lv2Catalog::Map(LV2_MIDI__MidiEvent);
  }
};

Lv2Instance::Lv2Instance(const Lv2PluginInfo& info, double rate)
    : _info(info), _rate(rate), _features(std::make_unique<Features>(this, rate)) {}

std::unique_ptr<Lv2Instance> Lv2Instance::Make(const Lv2PluginInfo& info, double rate, std::string* error) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused along
  // with zero, negative rates and rates of 2^32 or more.
  if (!(rate > 0.0 && rate < 4294967296.0)) {
    if (error) *error = "bad sample rate";
    return nullptr;
  }
  std::unique_ptr<Lv2Instance> instance(new Lv2Instance(info, rate));
  // If _Init fails, the half-built instance is destroyed here; its destructor does nothing to the
  // plug-in when there is no lilv instance.
  if (!instance->_Init(error)) return nullptr;
  return instance;
}

// Prepares everything the plug-in will point at before activating it: buffers, control values and
// atom headers. Audio ports are only noted here, since their buffers change from run to run and
// are connected in _RunPiece.
bool Lv2Instance::_Init(std::string* error) {
  const LilvPlugin* plugin = _info.plugin;
  {
    std::lock_guard<std::mutex> lock(WorldMutex());
    _instance = lilv_plugin_instantiate(plugin, _rate, _features->list);
  }
  if (!_instance) {
    if (error) *error = "the plug-in did not instantiate";
    return false;
  }
  _stateInterface = lilv_instance_get_extension_data(_instance, LV2_STATE__interface);
  _silence.assign(kLv2MaxBlock, 0.0f);
  _discard.assign(kLv2MaxBlock, 0.0f);
  _ports.resize(_info.ports.size());
  size_t controls = 0;
  for (const Lv2PortInfo& p : _info.ports)
    if (p.kind == Lv2PortInfo::kControl && p.input) controls++;
  // The count above makes this reserve exact. Without it a later push_back could move the array,
  // leaving the plug-in with the addresses of earlier controls that no longer exist.
  _controls.reserve(controls);  // stable addresses: the plug-in reads them
  for (uint32_t i = 0; i < _info.ports.size(); i++) {
    const Lv2PortInfo& pi = _info.ports[i];
    Port& port = _ports[i];
    port.kind = pi.kind;
    port.input = pi.input;
    switch (pi.kind) {
      case Lv2PortInfo::kAudio: (pi.input ? _audioIn : _audioOut).push_back(i); break;
      case Lv2PortInfo::kControl:
        if (pi.input) {
          // Position in _controls, which differs from the port index as soon as other ports come
          // before it. _controlPorts holds the way back from control to port.
          port.control = int(_controls.size());
          _controls.push_back(pi.defaultValue);
          _controlPorts.push_back(i);
          lilv_instance_connect_port(_instance, i, &_controls.back());
        } else {
          port.scratch.assign(1, 0.0f);
          _controlOutputPorts.push_back(i);
          lilv_instance_connect_port(_instance, i, port.scratch.data());
        }
        break;
      case Lv2PortInfo::kCV:
        // CV ports have no outside connection here: an input reads this block of zeros, and an
        // output has a full block to write into.
        port.scratch.assign(kLv2MaxBlock, 0.0f);
        lilv_instance_connect_port(_instance, i, port.scratch.data());
        break;
      case Lv2PortInfo::kAtom:
        // Counted in 64-bit words, 16384 / 8 = 2048 of them, so that the buffer has the 8-byte
        // alignment atoms need.
        port.atom.assign(kAtomCapacity / sizeof(uint64_t), 0);
        // Only the first MIDI input receives queued events; further ones get an empty sequence in
        // each run.
        if (pi.midi && pi.input && _midiPort < 0) _midiPort = int(i);
        lilv_instance_connect_port(_instance, i, port.atom.data());
        break;
    }
  }
  // The buffers are still all zero at this point. The headers must be written before the first
  // run, or the plug-in would find neither a valid input sequence nor the room it has for output.
  _ResetAtomPorts();
  lilv_instance_activate(_instance);
  return true;
}

// The plug-in is deactivated and freed in this body, before the members are destroyed, so the
// buffers and features it points at outlive it.
Lv2Instance::~Lv2Instance() {
  if (!_instance) return;
  lilv_instance_deactivate(_instance);
  std::lock_guard<std::mutex> lock(WorldMutex());
  lilv_instance_free(_instance);
}

// Puts atom ports in the state a plug-in expects before a run. An input becomes an empty sequence,
// whose size of 8 covers just the sequence body's header. An output states its room, 16384 - 8 =
// 16376 bytes, as a chunk; the plug-in overwrites that size with what it wrote, so it has to be
// restored before each run. Queued MIDI is dropped.
void Lv2Instance::_ResetAtomPorts() {
  for (Port& port : _ports) {
    if (port.kind != Lv2PortInfo::kAtom) continue;
    auto* atom = reinterpret_cast<LV2_Atom_Sequence*>(port.atom.data());
    if (port.input) {
      atom->atom.size = sizeof(LV2_Atom_Sequence_Body);
      atom->atom.type = _features->atomSequence;
      atom->body.unit = 0;
      atom->body.pad = 0;
    } else {
      atom->atom.size = uint32_t(kAtomCapacity - sizeof(LV2_Atom));
      atom->atom.type = _features->atomChunk;
    }
  }
  _midiUsed = 0;
}

// Appends one event at frame 0 for the next Run. A three-byte message takes 16 + 3 bytes, padded
// to 24, so the next event starts aligned; 682 of them fill the buffer. Returns false, leaving the
// queue unchanged, without a MIDI port, for an empty message or when there is no room. It writes
// without a lock into the buffer the plug-in reads, so it must not overlap Run.
bool Lv2Instance::QueueMidi(const uint8_t* bytes, uint32_t size) {
  if (_midiPort < 0 || size == 0) return false;
  uint32_t padded = (uint32_t(sizeof(LV2_Atom_Event)) + size + 7u) & ~7u;
  if (sizeof(LV2_Atom_Sequence) + _midiUsed + padded > kAtomCapacity) return false;
  auto* base = reinterpret_cast<uint8_t*>(_ports[_midiPort].atom.data());
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(base);
  auto* event = reinterpret_cast<LV2_Atom_Event*>(base + sizeof(LV2_Atom_Sequence) + _midiUsed);
  event->time.frames = 0;
  event->body.size = size;
  event->body.type = _features->midiEvent;
  std::memcpy(event + 1, bytes, size);
  _midiUsed += padded;
  seq->atom.size = uint32_t(sizeof(LV2_Atom_Sequence_Body)) + _midiUsed;
  return true;
}

// Cuts a run into pieces of at most kLv2MaxBlock, the longest block announced to the plug-in and
// the size of the scratch buffers. With zero frames no piece runs, and queued MIDI waits for the
// next call.
void Lv2Instance::Run(const float* const* inputs, float* const* outputs, uint32_t frames) {
  tRunning = true;
  for (uint32_t offset = 0; offset < frames; offset += kLv2MaxBlock) {
    _RunPiece(inputs, outputs, offset, std::min<uint32_t>(kLv2MaxBlock, frames - offset));
    _ResetAtomPorts();  // the MIDI went with the first piece
  }
  tRunning = false;
}

void Lv2Instance::_RunPiece(const float* const* inputs, float* const* outputs, uint32_t offset,
                            uint32_t frames) {
  for (size_t i = 0; i < _audioIn.size(); i++) {
    // A missing array or channel reads the shared block of silence. The const_cast is there
    // because LV2 connects inputs and outputs through the same non-const pointer; a plug-in that
    // wrote to its input would spoil that silence for later runs.
    const float* in = inputs && inputs[i] ? inputs[i] + offset : _silence.data();
    lilv_instance_connect_port(_instance, _audioIn[i], const_cast<float*>(in));
  }
  for (size_t o = 0; o < _audioOut.size(); o++) {
    // All unconnected outputs share one scratch block, as nobody reads what lands there.
    float* out = outputs && outputs[o] ? outputs[o] + offset : _discard.data();
    lilv_instance_connect_port(_instance, _audioOut[o], out);
  }
  lilv_instance_run(_instance, frames);
}

int Lv2Instance::_Log(uint32_t type, const char* format, va_list args) {
  // Formatting and printing can block, which the audio thread cannot afford, so lines logged
  // during a run are only counted. The flag belongs to the thread: a message the plug-in logs from
  // another thread is still printed. Relaxed order is enough for a plain count.
  if (tRunning) {
    _droppedLogLines.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  char line[1024];
  // Longer messages are cut to 1023 characters, while n is still the full length, as a
  // printf-style caller expects.
  int n = std::vsnprintf(line, sizeof line, format, args);
  size_t len = std::strlen(line);
  while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
  Println("%: %", _info.name, line);
  return n;
}

// Returns copies in the order of _controls, so a position in this list is the index SetControl
// takes.
Array<Lv2Instance::Control> Lv2Instance::GetControls() const {
  Array<Control> controls;
  for (size_t k = 0; k < _controls.size(); k++) {
    const Lv2PortInfo& pi = _info.ports[_controlPorts[k]];
    controls.push_back(Control{pi.name, pi.minimum, pi.maximum, _controls[k]});
  }
  return controls;
}

// Takes the plug-in's port index, unlike SetControl, which counts control inputs only. The value
// is what the plug-in last wrote, 0 before it has written one; a port that is not a control output
// also gives 0.
float Lv2Instance::GetControlOutput(uint32_t port) const {
  if (port >= _ports.size()) return 0.0f;
  const Port& p = _ports[port];
  return p.kind == Lv2PortInfo::kControl && !p.input && !p.scratch.empty() ? p.scratch[0] : 0.0f;
}

bool Lv2Instance::SetControl(size_t index, float value) {
  // NaN compares false with both bounds and would pass through std::clamp unchanged, so it is
  // refused first. Infinities are let through and end at a bound.
  if (index >= _controls.size() || std::isnan(value)) return false;
  const Lv2PortInfo& pi = _info.ports[_controlPorts[index]];
  // The plug-in is connected to this very float, so the new value counts from its next run without
  // further calls. In a range of 0 to 1, a value of 1.5 is stored as 1.
  _controls[index] = std::clamp(value, pi.minimum, pi.maximum);
  return true;
}

namespace {

// Handed to the plug-in's save as its opaque handle; both pointers are borrowed and need to last
// only for that call.
struct SaveContext {
  Array<UnitStateEntry>* entries;
  const std::string* pluginName;
};

// A file path in a saved state would point the plug-in at a file outside
// anything the document holds: such properties are neither kept nor given.
bool IsPathType(const std::string& typeUri) { return typeUri == LV2_ATOM__Path; }

LV2_State_Status StoreProperty(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                               uint32_t type, uint32_t flags) {
  auto* context = static_cast<SaveContext*>(handle);
  // Only plain data can be kept as raw bytes; a value holding pointers would mean nothing once it
  // is read back.
  if (!(flags & LV2_STATE_IS_POD)) return LV2_STATE_ERR_BAD_FLAGS;
  // Key and type are stored as URIs because the numeric ids are valid in this process only.
  const char* keyUri = Lv2Catalog::Unmap(key);
  const char* typeUri = Lv2Catalog::Unmap(type);
  if (!keyUri || !typeUri || (size && !value)) return LV2_STATE_ERR_UNKNOWN;
  if (IsPathType(typeUri)) {
    Println("%: the file path in property '%' is not saved", *context->pluginName, keyUri);
    return LV2_STATE_ERR_BAD_TYPE;
  }
  UnitStateEntry entry;
  entry.key = keyUri;
  entry.type = UnitStateEntry::kTyped;
  entry.typeUri = typeUri;
  entry.flags = flags;
  entry.data.assign(static_cast<const char*>(value), size);
  // A key stored twice keeps its place and takes the later value, so a restore does not meet two
  // values for one key.
  for (UnitStateEntry& e : *context->entries) {
    if (e.key == entry.key) {
      e = std::move(entry);
      return LV2_STATE_SUCCESS;
    }
  }
  context->entries->push_back(std::move(entry));
  return LV2_STATE_SUCCESS;
}

// Pairs each property's id in this process with its entry. The entries belong to the UnitState
// being applied, which must stay alive and unchanged until restore returns.
struct RestoreContext {
  Array<std::pair<uint32_t, const UnitStateEntry*> > properties;
};

const void* RetrieveProperty(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) {
  auto* context = static_cast<RestoreContext*>(handle);
  for (const auto& [id, entry] : context->properties) {
    // An unknown key ends in a null answer, by which the plug-in learns that the state has no such
    // property.
    if (id != key) continue;
    if (size) *size = entry->data.size();
    if (type) *type = Lv2Catalog::Map(entry->typeUri.c_str());
    if (flags) *flags = entry->flags;
    // Points straight into the saved entry without a copy, so the plug-in has to copy what it
    // wants to keep before its restore returns.
    return entry->data.data();
  }
  return nullptr;
}

}  // namespace

// Controls are stored by port symbol rather than index, so a state still fits if the plug-in's
// ports change order. The plug-in's own properties follow through StoreProperty, when it has the
// state interface.
UnitState Lv2Instance::SaveState() const {
  UnitState state;
  state.kind = UnitStateKind::kLv2Plugin;
  state.identity = _info.uri;
  for (size_t k = 0; k < _controls.size(); k++) {
    UnitStateEntry entry;
    entry.key = _info.ports[_controlPorts[k]].symbol;
    entry.type = UnitStateEntry::kFloat;
    entry.number = _controls[k];
    state.entries.push_back(std::move(entry));
  }
  if (_stateInterface) {
    auto* iface = static_cast<const LV2_State_Interface*>(_stateInterface);
    SaveContext context{&state.entries, &_info.name};
    const LV2_Feature* none[] = {nullptr};
    iface->save(lilv_instance_get_handle(_instance), StoreProperty, &context,
                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
  }
  return state;
}

// Checks the whole state before changing anything, so a wrong unit, a number that is not finite or
// an unknown entry kind leaves the instance untouched. Only a refusal by the plug-in itself comes
// after changes were made, and the state saved beforehand is then applied again.
bool Lv2Instance::RestoreState(const UnitState& state, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  if (state.kind != UnitStateKind::kLv2Plugin || state.identity != _info.uri)
    return fail("the state is for another unit");
  for (const UnitStateEntry& e : state.entries) {
    if (e.type == UnitStateEntry::kFloat) {
      if (!std::isfinite(e.number)) return fail("control '" + e.key + "' is not a number");
    } else if (e.type == UnitStateEntry::kTyped) {
      if (e.key.empty() || e.typeUri.empty()) return fail("a property without a key or type");
    } else {
      return fail("an entry of a kind plug-ins do not keep");
    }
  }
  UnitState before = SaveState();
  if (_ApplyState(state, error)) return true;
  // The error of the second attempt is kept apart, so the caller still reads why the requested
  // state was refused.
  std::string ignored;
  _ApplyState(before, &ignored);
  return false;
}

// Sets controls as it goes and calls the plug-in last, so on false the controls already hold the
// new values; RestoreState relies on a second call to put the old ones back.
bool Lv2Instance::_ApplyState(const UnitState& state, std::string* error) {
  RestoreContext context;
  for (const UnitStateEntry& e : state.entries) {
    if (e.type == UnitStateEntry::kTyped) {
      if (IsPathType(e.typeUri)) {
        Println("%: the file path in property '%' is not passed on", _info.name, e.key);
        continue;
      }
      context.properties.push_back({Lv2Catalog::Map(e.key.c_str()), &e});
      continue;
    }
    // A symbol the plug-in does not have matches nothing and is ignored, and controls missing from
    // the state keep their values. Saved values are brought into the present range: 5 becomes 1
    // when the range is 0 to 1.
    for (size_t k = 0; k < _controls.size(); k++) {
      const Lv2PortInfo& pi = _info.ports[_controlPorts[k]];
      if (pi.symbol == e.key) _controls[k] = std::clamp(e.number, pi.minimum, pi.maximum);
    }
  }
  // Without the state interface the controls are the entire state, so this counts as success even
  // if properties were collected.
  if (!_stateInterface) return true;
  auto* iface = static_cast<const LV2_State_Interface*>(_stateInterface);
  const LV2_Feature* none[] = {nullptr};
  LV2_State_Status status =
      iface->restore(lilv_instance_get_handle(_instance), RetrieveProperty, &context, 0, none);
  if (status != LV2_STATE_SUCCESS) {
    if (error) *error = "the plug-in refused its state";
    return false;
  }
  return true;
}
