// The script class "AudioSampleNode" (an "AudioNode") with the global
// NewAudioSampleNode, and the global ReadAiff, which reads a whole AIFF file
// at once.
//
// Script mistakes are Lua errors: a dead node, a sample that is not a table
// of numbers, a path that is not a string.
#include <cstdio>

#include "audio/FileReader.h"
#include "audio/Patch.h"
#include "audio/SampleNode.h"
#include "util/Lua.h"

namespace {

AudioSampleNode& LiveNode(const Lua& lua, const char* method) {
  WeakPtr<AudioSampleNode>& node = *lua.CheckPtr<WeakPtr<AudioSampleNode> >(1);
  if (!node) lua.ErrorHere(Format("AudioSampleNode:%: the node is gone", method));
  return *node.Get();
}

// node:LoadSample({v1, v2, ...}): elements 1 to the table's length.
int AudioSampleNode_LoadSample(Lua lua) {
  AudioSampleNode& node = LiveNode(lua, "LoadSample");
  lua_State* L = lua.GetState();
  if (!lua_istable(L, 2))
    lua.ErrorHere(Format("AudioSampleNode:LoadSample: a table of numbers expected, got %",
                         luaL_typename(L, 2)));
  const size_t n = lua_objlen(L, 2);
  Array<float> sample(n);
  for (size_t i = 0; i < n; i++) {
    lua_rawgeti(L, 2, int(i + 1));
    if (lua_type(L, -1) != LUA_TNUMBER)
      lua.ErrorHere(Format("AudioSampleNode:LoadSample: element % is not a number", i + 1));
    sample[i] = float(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  node.LoadSample(sample);
  return 0;
}

int AudioSampleNode_LoadFile(Lua lua) {
  AudioSampleNode& node = LiveNode(lua, "LoadFile");
  std::string path = luaL_checkstring(lua.GetState(), 2);
  node.LoadFile(path);
  return 0;
}

// node:LoadAiffBytes(bytes) -> true, or false and the reason: the first
// channel of the AIFF or AIFF-C file held in `bytes` becomes the sample.
// Unreadable bytes change nothing.
int AudioSampleNode_LoadAiffBytes(Lua lua) {
  AudioSampleNode& node = LiveNode(lua, "LoadAiffBytes");
  lua_State* L = lua.GetState();
  size_t size = 0;
  const char* bytes = luaL_checklstring(L, 2, &size);
  std::string error = "the file is empty";
  Array<float> samples;
  unsigned channels = 0;
  if (size > 0) {
    FILE* file = fmemopen(const_cast<char*>(bytes), size, "rb");
    if (!file) {
      error = "cannot read the bytes";
    } else {
      AudioFileReader reader;
      const bool ok = reader.ReadAIFFStream(file, &samples, &channels);
      fclose(file);
      error = ok ? "" : reader.GetError();
      if (ok && channels == 0) error = "the file has no channels";
    }
  }
  if (!error.empty()) {
    lua_pushboolean(L, 0);
    lua.Push(error);
    return 2;
  }
  Array<float> mono(samples.size() / channels);
  for (size_t i = 0; i < mono.size(); i++) mono[i] = samples[i * channels];
  node.LoadSample(mono);
  lua_pushboolean(L, 1);
  return 1;
}

WeakPtr<AudioSampleNode> NewAudioSampleNode(RefPtr<AudioPatch> patch) {
  return AudioSampleNode::New(patch);
}

void wrapAudioSampleNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioSampleNode> >(lua, "AudioSampleNode", "AudioNode")
      .Member("LoadSample", &AudioSampleNode_LoadSample)
      .Member("LoadFile", &AudioSampleNode_LoadFile)
      .Member("LoadAiffBytes", &AudioSampleNode_LoadAiffBytes);
  lua.Wrap("NewAudioSampleNode", &NewAudioSampleNode);
}

// ReadAiff(path) -> samples, channels: every value (frames x channels,
// interleaved). A failed read gives an empty table, 0 and the failure's
// message.
int ReadAiff(Lua lua) {
  lua_State* L = lua.GetState();
  std::string path = luaL_checkstring(L, 1);
  AudioFileReader reader;
  Array<float> samples;
  unsigned channels = 0;
  const bool ok = reader.ReadAIFF(path, &samples, &channels);
  lua.Push(samples);
  lua_pushnumber(L, lua_Number(channels));
  if (ok) return 2;
  lua.Push(reader.GetError());
  return 3;
}

void wrapAudioFileReader(Lua& lua) { lua.Wrap("ReadAiff", &ReadAiff); }

LuaWrapperRegistration sampleNodeRegistration("AudioSampleNode", wrapAudioSampleNode);
LuaWrapperRegistration fileReaderRegistration("AudioFileReader", wrapAudioFileReader);

}  // namespace
