// The programs that run the editor scripts outside the editor window
// (velbrin-lua, velbrin-render, velbrin-host) read the user's settings file
// as the editor does: GetKnobControl() answers what the file says.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream is closed at the end of its statement, so the text is on disk before any
// program is started.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ProgramSettings, TheScriptsReadTheUsersKnobControl) {
  const fs::path here = fs::absolute("settings-programs");
  const fs::path config = here / "config";
  // The line ends in a real newline, so it can be put in front of other script text.
  const char* line = "io.stdout:write('knob ' .. GetKnobControl() .. '\\n')\n";
  Write(here / "knob.lua", line);
  Write(here / "patch.lua", std::string(line) + "engine:SetPatch(NewAudioPatch())\n");
  // The component's scripts: the test bundle's, with an init that says it.
  const fs::path resources = here / "resources";
  fs::copy(std::string(VELBRIN_TEST_BUNDLE) + "/resources", resources, fs::copy_options::recursive);
  const std::string init = Read(resources / "init.luajit");
  // The old text was read beforehand because Write truncates the file it opens.
  Write(resources / "init.luajit", line + init);

  struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> args;
  };
  const std::vector<Program> programs = {
      {"velbrin-lua", VELBRIN_LUA_PROGRAM, {(here / "knob.lua").string()}},
      {"velbrin-render", VELBRIN_RENDER_PROGRAM,
       {"--quiet", "--seconds", "0.01", (here / "patch.lua").string(), (here / "render.wav").string()}},
      {"velbrin-host", VELBRIN_HOST_PROGRAM,
       {"--resources", resources.string(), "--seconds", "0.01", (here / "host.wav").string()}},
  };
  struct Setting {
    const char* file;  // null: no settings file at all
    const char* knob;
  };
  // Without a knobControl entry, or without a file, the answer must be Horizontal.
  const std::vector<Setting> settings = {
      {"knobControl = Vertical\n", "knob Vertical"},
      {"theme = Daylight\n", "knob Horizontal"},
      {nullptr, "knob Horizontal"},
  };
  const char* previous = getenv("XDG_CONFIG_HOME");
  // A copy, since setenv may invalidate what getenv returned; afterwards the old pointer is only
  // tested for null.
  const std::string kept = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  for (const Setting& s : settings) {
    // Otherwise the null case would still find the Daylight file of the turn before and pass
    // without testing a missing file.
    fs::remove_all(config);
    if (s.file) Write(config / "velbrin" / "settings", s.file);
    for (const Program& p : programs) {
      SCOPED_TRACE(std::string(p.name) + " with " + (s.file ? s.file : "no file"));
      ChildResult r = RunProgram(p.path, p.args);
      // EXPECT rather than ASSERT, which would return before the variable is restored below.
      EXPECT_TRUE(r.Exited(0)) << r.out << r.err;
      EXPECT_NE(r.out.find(s.knob), std::string::npos) << r.out;
    }
  }
  // A variable that was set but empty is put back as empty, not unset.
  if (previous) setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}
