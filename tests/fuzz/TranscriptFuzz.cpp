// Fuzz target: transcripts chosen for replay, played into a fresh Editor
// over the product's editor scripts ($VELBRIN_FUZZ_RESOURCES, else the
// build's resources folder).
//
// An input is a transcript. A line "--@N" in it stands for the Nth of the
// target's hostile lines (modulo their count), made at start from what a
// replay can read: a write into every table reachable from the editor, its
// class, the event class, the scripts' modules and the classes behind their
// userdata (each field set to false, nil, a table or a function, a new
// field, rawset), long loops in the transcript and through the scripts,
// large allocations, and calls with hostile arguments. Under libFuzzer a
// custom mutator inserts such lines into recorded transcripts.
//
// With $VELBRIN_FUZZ_SHOW set, each input is printed as it is replayed.
//
// Rules: the replay returns within its bounds; a replay that failed leaves
// the document the editor showed before; afterwards the editor takes
// events, ticks, frames, undo, a save, and loads what it saved.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "util/FileIO.h"
#include "modular/Editor.h"
#include "util/Resources.h"

namespace {

std::string ResourcesDir() {
  const char* dir = std::getenv("VELBRIN_FUZZ_RESOURCES");
  return dir && *dir ? dir : VELBRIN_RESOURCES_DIR;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tables a replay can read, as expressions a transcript can write, one a
// line, each followed by its fields' names.
const char* const kWalker = R"lua(
local out, seen, count = {}, {}, 0
local function name(k) return type(k) == "string" and k:match("^[%a_][%w_]*$") end
local function walk(v, path, depth)
  if depth > 4 or count > 4000 then return end
  if type(v) == "userdata" then
    -- A native class: its metatable is what the handle's __index gives.
    local ok, mt = pcall(function() return v.__index end)
    if ok and type(mt) == "table" then walk(mt, path .. ".__index", depth + 1) end
    return
  end
  if type(v) ~= "table" or seen[v] then return end
  seen[v] = true
  count = count + 1
  local keys = {}
  for k in pairs(v) do if name(k) then keys[#keys + 1] = k end end
  table.sort(keys)
  out[#out + 1] = path .. " " .. table.concat(keys, " ")
  for _, k in ipairs(keys) do walk(rawget(v, k), path .. "." .. k, depth + 1) end
  local mt = getmetatable(v)
  if type(mt) == "table" and type(rawget(mt, "__index")) == "table" then
    walk(rawget(mt, "__index"), path, depth + 1)
  end
end
walk(editor, "editor", 0)
walk(Editor, "Editor", 0)
walk(Event, "Event", 0)
walk(globalTranscript, "globalTranscript", 0)
local modules = {}
for k in pairs(package.loaded) do
  if name(k) and io.open(resourcesDir .. "/" .. k .. ".luajit") then modules[#modules + 1] = k end
end
table.sort(modules)
for _, m in ipairs(modules) do walk(package.loaded[m], "require('" .. m .. "')", 0) end
return table.concat(out, "\n")
)lua";

// Hostile lines that need no table.
const char* const kGeneric[] = {
    "while true do end",
    "repeat until false",
    "for i = 1, 1e18 do end",
    "local function f() return f() end f()",
    "local function f() return 1 + f() end f()",
    "local s = 'x' while true do s = s .. s end",
    "local t = {} for i = 1, 1e12 do t[i] = i end",
    "local t = {} while true do t = {t, t, t} end",
    "local s = ('x'):rep(2^31)",
    "local s = ('a'):rep(30000) local _ = s:find(('.-'):rep(20) .. 'b')",
    "editor:Paste(('x'):rep(2^30))",
    "local s = 'x' for i = 1, 27 do s = s .. s end editor:Paste(s)",
    "editor:Update(1e300)",
    "editor:Update(2^31)",
    "while true do editor:Timer() end",
    "while true do editor:Undo() end",
    "for i = 1, 1e9 do editor:Resize(i, i) end",
    "editor:ProcessEvent(editor)",
    "editor:ProcessEvent({type = Event.MouseDown, position = Vec2(0/0, 1/0), modifiers = {}})",
    "editor:ProcessEvent({type = Event.Key, key = 1e300, modifiers = {}})",
    "editor = Editor.Load(editor:Save():sub(1, 40))",
    "editor:LoadSubPatch(editor:Save() .. editor:Save())",
    "editor:EnterText(('9'):rep(100000))",
    "editor:Paste(editor)",
    "editor:Paste(function() end)",
    "local t = {} t[1] = t editor:ProcessEvent(t)",
    "editor:SetRepr(editor.SetRepr)",
    "editor = Editor()",
    "editor = editor:New()",
    "Reload()",
    "SetTheme(editor)",
    "require('Editor')",
    "rawset(editor, 'ProcessEvent', false)",
    "getmetatable(editor).__index = nil",
    "setmetatable(editor, nil)",
    "debug.sethook()",
    "jit.on()",
    "string.rep = nil",
    "_G.editor = nil",
};

// Every other line is one of kGeneric, so loops and allocations are met as
// often as writes.
std::vector<std::string> MakeHostileLines(Editor& editor) {
  std::vector<std::string> lines;
  std::string listing;
  editor.Peek(kWalker, [&](Lua& lua, int first, int count) {
    if (count == 1 && lua_type(lua.GetState(), first) == LUA_TSTRING)
      listing = lua_tostring(lua.GetState(), first);
  });
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string path, key;
    words >> path;
    lines.push_back(path + ".fuzzInjected = true");
    lines.push_back("rawset(" + path + ", 'fuzzInjected', true)");
    while (words >> key)
      for (const char* value : {"false", "nil", "{}", "function() return 5 end"})
        lines.push_back(path + "." + key + " = " + value);
  }
  std::vector<std::string> mixed;
  for (size_t i = 0; i < lines.size(); ++i) {
    mixed.push_back(kGeneric[i % std::size(kGeneric)]);
    mixed.push_back(lines[i]);
  }
  return mixed;
}

std::vector<std::string>& HostileLines() {
  static std::vector<std::string>* lines = nullptr;
  if (!lines) {
    std::string error;
    RefPtr<Editor> editor = Editor::Open(Array<char>(), &error, true);
    FUZZ_CHECK(editor);
    lines = new std::vector<std::string>(MakeHostileLines(*editor));
  }
  return *lines;
}

// The transcript with its "--@N" lines replaced.
std::string Expand(const std::string& input) {
  const std::vector<std::string>& hostile = HostileLines();
  std::string out;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (line.size() > 3 && line.compare(0, 3, "--@") == 0 &&
        line.find_first_not_of("0123456789", 3) == std::string::npos && line.size() < 12)
      line = hostile[std::stoull(line.substr(3)) % hostile.size()];
    out += line;
    if (end < input.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// The transcript's file: unlinked at once, named through /proc.
const std::string& InputPath() {
  static std::string* path = nullptr;
  static int fd = -1;
  if (!path) {
    std::string name = TemporaryFolder() + "/velbrin-fuzz-transcript-XXXXXX";
    fd = mkstemp(name.data());
    FUZZ_CHECK(fd >= 0);
    unlink(name.c_str());
    path = new std::string("/proc/self/fd/" + std::to_string(fd));
  }
  return *path;
}

void WriteInput(const std::string& text) {
  const int fd = std::stoi(InputPath().substr(std::strlen("/proc/self/fd/")));
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, off_t(done));
    FUZZ_CHECK(n > 0);
    done += size_t(n);
  }
}

Event MakeEvent(const char* type, Vec2 position, int button = 0, int key = 0) {
  Event e;
  e.type = type;
  e.position = position;
  e.button = button;
  e.key = key;
  return e;
}

// What a user does next with the editor the replay left.
void UseAfterwards(Editor& editor) {
  editor.Resize(640, 480);
  editor.ProcessEvent(MakeEvent(Event::MouseDown, Vec2(120, 200), Event::kLeftButton));
  editor.ProcessEvent(MakeEvent(Event::MouseDrag, Vec2(180, 240), Event::kLeftButton));
  editor.ProcessEvent(MakeEvent(Event::MouseUp, Vec2(180, 240), Event::kLeftButton));
  editor.ProcessEvent(MakeEvent(Event::Key, Vec2(180, 240), 0, 32));
  editor._Tick(3);
  FUZZ_CHECK(editor.GetDrawable());
  editor.Undo();
  editor.Redo();
  editor.SetZoom(1.5f, 1.5f);
  const Array<char> saved = editor.Save();
  FUZZ_CHECK(editor.Load(saved));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetResourcesDir(ResourcesDir());
  const std::string text = Expand(std::string(reinterpret_cast<const char*>(data), size));
  if (std::getenv("VELBRIN_FUZZ_SHOW")) std::fprintf(stderr, "%s\n", text.c_str());
  WriteInput(text);
  std::string error;
  RefPtr<Editor> editor = Editor::Open(Array<char>(), &error, true);
  FUZZ_CHECK(editor);
  // Bounds small enough for many inputs a second.
  Editor::ReplayLimits limits;
  limits.instructions = 20000000;
  limits.instructionsPerByte = 100;
  limits.heapBytes = size_t(256) << 20;
  editor->SetReplayLimits(limits);
  const Array<char> before = editor->Save();
  if (!editor->PlayTranscript(InputPath(), &error)) FUZZ_CHECK(editor->Save() == before);
  UseAfterwards(*editor);
  return 0;
}

#ifdef VELBRIN_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// One mutation in four inserts a hostile line at the start of a line.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 4 != 0) return LLVMFuzzerMutate(data, size, maxSize);
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n') starts.push_back(i + 1);
  const size_t at = starts[random() % starts.size()];
  const std::string line = "--@" + std::to_string(random() % 1000000) + "\n";
  if (size + line.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memmove(data + at + line.size(), data + at, size - at);
  std::memcpy(data + at, line.data(), line.size());
  return size + line.size();
}
#endif

Array<fuzz::Seed> FuzzSeeds() {
  // The recorded sessions shipped with the scripts, and one recorded now:
  // clicks, drags, keys, ticks, commands, a theme change, a copy and paste,
  // and a load the scripts refuse.
  Array<fuzz::Seed> seeds;
  for (const char* name : {"Transcript-SynthNodes", "Transcript-Subtractive"})
    seeds.push_back({name, ReadText(ResourcesDir() + "/" + name + ".txt")});
  SetResourcesDir(ResourcesDir());
  std::string error;
  RefPtr<Editor> editor = Editor::Open(Array<char>(), &error, true);
  FUZZ_CHECK(editor);
  editor->Resize(800, 600);
  for (int i = 0; i < 3; ++i) {
    Vec2 p(100.0f + 90.0f * float(i), 300.0f - 40.0f * float(i));
    editor->ProcessEvent(MakeEvent(Event::MouseDown, p, Event::kLeftButton));
    editor->ProcessEvent(MakeEvent(Event::MouseDrag, p + Vec2(25, -10), Event::kLeftButton));
    editor->ProcessEvent(MakeEvent(Event::MouseUp, p + Vec2(25, -10), Event::kLeftButton));
    editor->_Tick(2);
  }
  editor->ProcessEvent(MakeEvent(Event::Key, Vec2(300, 300), 0, 32));
  editor->SelectAll();
  editor->Copy();
  editor->Paste();
  editor->Undo();
  editor->SetZoom(1.25f, 1.25f);
  editor->SetTheme("Daylight");
  editor->EnterText("Osc");
  const std::string refused = "not a patch";
  editor->Load(Array<char>(refused.begin(), refused.end()));
  editor->Redo();
  seeds.push_back({"session", ReadText(editor->GetTranscriptPath())});
  return seeds;
}

void FuzzFinish() {}
