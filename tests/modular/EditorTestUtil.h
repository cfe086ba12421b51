// Helpers for the editor bridge's tests: Editors over the fixture scripts
// (tests/modular/fixture), their transcripts read back, and a recording
// listener.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modular/Editor.h"
#include "util/Resources.h"

namespace editor_test {

// The fixture scripts, and transcripts in the test's own working directory
// (an Editor ended by a death test leaves its file behind).
inline void UseFixture() {
  SetResourcesDir(VELBRIN_EDITOR_FIXTURE_DIR);
  char* cwd = getcwd(nullptr, 0);
  if (cwd) SetLogDir(cwd);
  free(cwd);
}

// Switches for the fixture scripts that load while it lives (a replay's own
// editor), not for an editor already running.
struct FixtureSetup {
  explicit FixtureSetup(const std::string& chunk) { setenv("VELBRIN_FIXTURE_SETUP", chunk.c_str(), 1); }
  ~FixtureSetup() { unsetenv("VELBRIN_FIXTURE_SETUP"); }
  FixtureSetup(const FixtureSetup&) = delete;
  FixtureSetup& operator=(const FixtureSetup&) = delete;
};

// A new Editor whose ticks are held from the start.
inline RefPtr<Editor> NewEditor(const std::string& state = "") {
  UseFixture();
  return RefPtr<Editor>(new Editor(Array<char>(state.begin(), state.end()), true));
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The transcript's lines (each written with a newline after it).
inline std::vector<std::string> Lines(const Editor& editor) {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(editor.GetTranscriptPath()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The lines recorded from the mark on.
struct Recorder {
  explicit Recorder(const Editor& e) : editor(e), mark(Lines(e).size()) {}
  std::vector<std::string> Since() const {
    std::vector<std::string> all = Lines(editor);
    return std::vector<std::string>(all.begin() + long(std::min(mark, all.size())), all.end());
  }
  const Editor& editor;
  size_t mark;
};

// The fixture's call log, one entry per call.
inline std::vector<std::string> Calls(Editor& editor) {
  std::vector<std::string> calls;
  std::istringstream in(editor.PrintLuaGraph());
  std::string line;
  while (std::getline(in, line)) calls.push_back(line);
  return calls;
}

inline std::string Text(const Array<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline Array<char> Bytes(const std::string& text) { return Array<char>(text.begin(), text.end()); }

// Records the listener's calls; answers GetFile, GetFilePath and
// ChoosePlugin at once when an answer is set, as the view's modal panels do.
class TestListener : public Editor::Listener {
public:
  explicit TestListener(Editor* editor) : editor(editor) {}
  void GetText(std::string caption, std::string initial) override {
    calls.push_back("GetText " + caption + " | " + initial);
  }
  void ShowHelp(const std::string& name, int level) override {
    calls.push_back("ShowHelp " + name + " " + std::to_string(level));
  }
  void GetFile(std::string type) override {
    calls.push_back("GetFile " + type);
    if (!file.empty()) editor->EnterFile(Bytes(file));
  }
  void GetFilePath(const std::string& type) override {
    calls.push_back("GetFilePath " + type);
    if (!path.empty()) editor->EnterText(path);
  }
  void ChoosePlugin() override {
    calls.push_back("ChoosePlugin");
    if (!plugin.empty()) editor->InsertPlugin(plugin);
  }

  Editor* editor;
  std::string file, path, plugin;
  std::vector<std::string> calls;
};

}  // namespace editor_test
