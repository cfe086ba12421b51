// The Lua class "AudioEngine". Values hold a weak reference: scripts never
// keep the engine alive, and no script creates one; the host publishes its
// engine as the global `engine`.
#include "audio/Engine.h"
#include "util/Lua.h"

namespace {

void wrapwrapAudioEngine(Lua& lua) {
  VB_TRACE();
  Lua::Class<WeakPtr<AudioEngine>>(lua, "AudioEngine")
      .Method("Sleep", &AudioEngine::Sleep)
      .Method("GetCpuLoad", &AudioEngine::GetCpuLoad)
      .Method("SetPatch", &AudioEngine::SetPatch)
      .Method("SetPlayhead", &AudioEngine::SetPlayhead)
      .Method("StartPlayhead", &AudioEngine::StartPlayhead)
      .Method("StopPlayhead", &AudioEngine::StopPlayhead)
      .Method("GetPlayhead", &AudioEngine::GetPlayhead)
      .Method("IsPlaying", &AudioEngine::IsPlaying)
      .Method("GetTime", &AudioEngine::GetTime)
      .Member("Alive", &Engine_Alive);
}

LuaWrapperRegistration audioEngineRegistration("wrapAudioEngine", wrapwrapAudioEngine);

}  // namespace
