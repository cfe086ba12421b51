// The editor's end-to-end self-check: editing sessions recorded as
// transcripts in the resources folder are replayed into fresh Editors, and
// the scene graph each leaves is compared with the text shipped beside it.
// It runs the scripts, the scene graph and the node library together
// without a window or a host.
//
// For each case NAME the resources folder holds NAME.txt (the transcript)
// and NAME-scene.dot (the expected PrintSceneGraph text). Each case writes
// NAME.velbrin (the saved document) into the working directory, and on a
// mismatch NAME-scene.dot with the new text, so a changed baseline can be
// looked at and copied over. tools/record re-records both cases.
#include "modular/AutomationCheck.h"

#include "modular/Editor.h"
#include "util/Error.h"
#include "util/FileIO.h"
#include "util/Resources.h"
#include "util/TestRegistry.h"

namespace {

// Cases whose scene graph differed, over the life of the process: never
// reset, so a run after a failed one fails too.
int failures = 0;

}  // namespace

void testPatchAutomation(std::string name) {
  VB_TRACE();
  std::string error;
  RefPtr<Editor> editor = Editor::Open(Array<char>(), &error);
  if (!editor) {
    Println("Error: the editor scripts for % did not start: %", name, error);
    ++failures;
    return;
  }
  bool played = editor->PlayTranscript(GetResourcePath(name + ".txt"), &error);
  if (!played) Println("Error: the transcript % did not run: %", name, error);
  VB_ASSERT(played);
  const Array<char> saved = editor->Save();
  TestRegistry::WriteOutput(name + ".velbrin", std::string(saved.begin(), saved.end()));
  std::string scene = editor->PrintSceneGraph();
  std::string baseline = ReadFile(GetResourcePath(name + "-scene.dot"));
  if (scene != baseline) {
    Println("Error: scene graph differs from baseline for %. If this is an expected change, "
            "update the baseline.",
            name);
    TestRegistry::WriteOutput(name + "-scene.dot", scene);
    Println("The new scene graph is in %", TestRegistry::OutputPath(name + "-scene.dot"));
    ++failures;
  }
  editor = RefPtr<Editor>();
}

void testAutomation() {
  VB_TRACE();
  for (const char* name : kAutomationCases) testPatchAutomation(name);
  VB_ASSERT_EQ(failures, 0);
}

namespace {
TestRegistration automationRegistration("testAutomation", testAutomation);
}  // namespace
