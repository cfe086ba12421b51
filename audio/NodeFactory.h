// The node registry: node type names mapped to factories. Each node type
// offered by name registers itself from its own source file through one
// static AudioNodeRegistration, with a line of help for the people choosing
// a type (what the node does, in a few words); nothing else lists the types.
#pragma once

#include <string>

#include "audio/Node.h"
#include "util/Array.h"
#include "util/RefPtr.h"

class AudioNodeFactory;
typedef AudioNodeFactory* AudioNodeFactoryPtr;

class AudioNodeFactory {
public:
  virtual ~AudioNodeFactory();
  // Constructs a node of this type for the patch without adding it: the
  // caller hands it to the patch (AudioPatch::AddNode) at once.
  virtual AudioNodePtr MakeNode(const RefPtr<AudioPatch>& patch) = 0;

  // Enters a factory under a name with its line of help; a later one under
  // the same name wins.
  static void RegisterNodeFactory(AudioNodeFactoryPtr factory, const std::string& name,
                                  const std::string& help = "");
  // A node of the named type, or (after printing "Unknown node: <name>") an
  // empty reference.
  static AudioNodePtr MakeNode(RefPtr<AudioPatch> patch, const std::string& name);
  // Every registered name in ascending byte order.
  static Array<std::string> GetNodeNames();
  // The named type's line of help; empty for a name not registered.
  static std::string GetNodeHelp(const std::string& name);
};

template <typename T>
class AudioNodeRegistration : public AudioNodeFactory {
public:
  explicit AudioNodeRegistration(const char* name, const char* help = "") {
    RegisterNodeFactory(this, name, help);
  }
  ~AudioNodeRegistration() override {}
  AudioNodePtr MakeNode(const RefPtr<AudioPatch>& patch) override { return AudioNodePtr(new T(patch)); }
};
