/*
 * Keeps two process-wide tables keyed by node name, factories and help texts, which registration
 * fills together and which node creation, name listing and help lookup then read.
 */
#include "audio/NodeFactory.h"

#include "util/Containers.h"
#include "util/Error.h"

namespace {
// Made by the first registration (whatever the order of the static
// initialisers) and never freed.
Map<std::string, AudioNodeFactoryPtr>* _factories = nullptr;
Map<std::string, std::string>* _help = nullptr;
}  // namespace

AudioNodeFactory::~AudioNodeFactory() = default;

// Registering a name again replaces both its factory and its help text.
void AudioNodeFactory::RegisterNodeFactory(AudioNodeFactoryPtr factory, const std::string& name,
                                           const std::string& help) {
  if (!_factories) _factories = new Map<std::string, AudioNodeFactoryPtr>();
  if (!_help) _help = new Map<std::string, std::string>();
  (*_factories)[name] = factory;
  (*_help)[name] = help;
}

AudioNodePtr AudioNodeFactory::MakeNode(RefPtr<AudioPatch> patch, const std::string& name) {
  // Needs at least one earlier registration; an unknown name is only printed and yields an empty
  // pointer, which the caller must check for.
  VB_ASSERT(_factories);
  auto it = _factories->find(name);
  if (it == _factories->end()) {
    Println("Unknown node: %", name);
    return AudioNodePtr();
  }
  return it->second->MakeNode(patch);
}

Array<std::string> AudioNodeFactory::GetNodeNames() {
  Array<std::string> names;
  if (!_factories) return names;
  for (const auto& entry : *_factories) names.push_back(entry.first);
  return names;
}

std::string AudioNodeFactory::GetNodeHelp(const std::string& name) {
  if (!_help) return "";
  auto it = _help->find(name);
  // An unregistered name reads the same as one registered with empty help.
  return it == _help->end() ? std::string() : it->second;
}
