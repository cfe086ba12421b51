// Files named by mistake on the command line or in the resources: a file of
// 8 GiB (its blocks hold nothing) and a link to /dev/zero. Each program
// refuses them with exit 1 and the bound it holds them to, within twice the
// processor time it takes to refuse a missing file and a second besides
// (reading on through the 8 GiB takes tens of seconds; the slack is a busy
// machine's); the plug-in refuses an instance whose scripts are too large.
// Nothing reads on past the bound, nothing aborts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "shell/GravelwispAU.h"
#include "shell/Lv2Adapter.h"
#include "support/HugeFiles.h"
#include "util/LuaEditorState.h"

namespace {

namespace fs = std::filesystem;

std::string TooLarge(size_t bytes) { return "larger than " + std::to_string(bytes) + " bytes"; }

// A run of a program, with the processor time it took.
struct ProgramRun {
  ChildResult result;
  double seconds = 0;
};

ProgramRun RunWith(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  ProgramRun run;
  run.seconds =
      test_huge::ChildProcessorSeconds([&] { run.result = RunProgram(program, args, input); });
  return run;
}

// A copy of the resources (or a bundle's) whose Editor.luajit opens a long
// comment: 8 GiB long, or cut short after it.
std::string CopyScripts(const std::string& from, const std::string& to, const std::string& scripts,
                        bool huge) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  const std::string editor = to + scripts + "/Editor.luajit";
  if (huge) EXPECT_TRUE(test_huge::MakeSparse(editor, "--[["));
  else std::ofstream(editor, std::ios::trunc) << "--[[";
  return fs::absolute(to).string();
}

// The arguments of the same run refused for a reason that reads nothing:
// the file missing, or the scripts cut short. Whatever such a run takes is
// the program's own start and end, not the read.
std::vector<std::string> Baseline(std::vector<std::string> args) {
  for (std::string& a : args) {
    for (const char* kind : {"huge.", "zero."})
      if (a.rfind(kind, 0) == 0) a = "missing." + a.substr(5);
    if (a == "huge-resources") a = "cut-resources";
    if (a == "-") a = "missing.lua";
  }
  return args;
}

struct Case {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string input;    // standard input, when given
  std::string message;  // a part of what the program says
};

TEST(OversizedFiles, TheProgramsRefuseThemAtOnce) {
  ASSERT_TRUE(test_huge::MakeSparse("huge.velbrin", "fixture document\n"));
  ASSERT_TRUE(test_huge::MakeSparse("huge.txt", "0.1 90 3c 64\n"));
  ASSERT_TRUE(test_huge::MakeSparse("huge.lua", "--[["));
  ASSERT_TRUE(test_huge::LinkToZero("zero.velbrin"));
  ASSERT_TRUE(test_huge::LinkToZero("zero.txt"));
  ASSERT_TRUE(test_huge::LinkToZero("zero.lua"));
  const std::string resources =
      CopyScripts(VELBRIN_RESOURCES_DIR, "huge-resources", "", true) + "/Editor.luajit";
  CopyScripts(VELBRIN_RESOURCES_DIR, "cut-resources", "", false);
  const std::string document = TooLarge(GravelwispAU::kMaxStateBytes);
  const std::string script = TooLarge(kMaxScriptBytes);
  const std::string editor = VELBRIN_EDITOR_PROGRAM, host = VELBRIN_HOST_PROGRAM,
                    lua = VELBRIN_LUA_PROGRAM, render = VELBRIN_RENDER_PROGRAM;
  const Case cases[] = {
      {"editor state", editor, {"--state", "huge.velbrin"}, "",
       "velbrin-editor: cannot read the saved state 'huge.velbrin': " + document},
      {"editor state device", editor, {"--state", "zero.velbrin"}, "",
       "velbrin-editor: cannot read the saved state 'zero.velbrin': " + document},
      {"editor scripts", editor, {"--resources", "huge-resources", "--log-dir", "."}, "",
       "cannot read " + resources + ": " + script},
      {"host patch", host, {"--frames", "10", "huge.velbrin", "out.wav"}, "",
       "velbrin-host: cannot read 'huge.velbrin': " + document},
      {"host patch device", host, {"--frames", "10", "zero.velbrin", "out.wav"}, "",
       "velbrin-host: cannot read 'zero.velbrin': " + document},
      {"host MIDI", host, {"--frames", "10", "--midi", "huge.txt", "out.wav"}, "",
       "velbrin-host: cannot read 'huge.txt': " + TooLarge(size_t(16) << 20)},
      {"host MIDI device", host, {"--frames", "10", "--midi", "zero.txt", "out.wav"}, "",
       "velbrin-host: cannot read 'zero.txt': " + TooLarge(size_t(16) << 20)},
      {"host scripts", host, {"--resources", "huge-resources", "--frames", "10", "out.wav"}, "",
       "cannot read " + resources + ": " + script},
      {"lua script", lua, {"huge.lua"}, "", "cannot read " + fs::absolute("huge.lua").string() + ": " + script},
      {"lua script device", lua, {"zero.lua"}, "",
       "cannot read " + fs::absolute("zero.lua").string() + ": " + script},
      {"lua standard input", lua, {"-"}, "/dev/zero", "cannot read stdin: " + script},
      {"render script", render, {"--frames", "10", "huge.lua", "out.wav"}, "",
       "cannot read huge.lua: " + script},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = RunWith(c.program, c.args, c.input);
    EXPECT_TRUE(run.result.Exited(1)) << run.result.status << run.result.err;
    EXPECT_NE((run.result.out + run.result.err).find(c.message), std::string::npos)
        << run.result.out << run.result.err;
    const ProgramRun baseline = RunWith(c.program, Baseline(c.args), "");
    EXPECT_TRUE(baseline.result.Exited(1)) << baseline.result.status << baseline.result.err;
    EXPECT_LT(run.seconds, 2 * baseline.seconds + 1.0) << run.seconds << " s against " << baseline.seconds;
    EXPECT_FALSE(fs::exists("out.wav"));
  }
}

// The plug-in over a bundle whose scripts are too large: no instance, the
// file and the bound named, and about the time taken over scripts cut
// short.
TEST(OversizedFiles, ThePluginRefusesScriptsTooLarge) {
  auto instantiate = [](const std::string& bundle, ChildResult* r) {
    return test_huge::ChildProcessorSeconds([&] {
      *r = RunInChild([&] {
        const LV2_Descriptor* d = VelbrinLv2Descriptor(0);
        const LV2_Feature* features[] = {nullptr};
        LV2_Handle h = d->instantiate(d, 48000.0, bundle.c_str(), features);
        std::printf("%s\n", h ? "an instance" : "no instance");
        if (h) d->cleanup(h);
      });
    });
  };
  const std::string huge = CopyScripts(VELBRIN_TEST_BUNDLE, "huge.lv2", "/resources", true);
  const std::string cut = CopyScripts(VELBRIN_TEST_BUNDLE, "cut.lv2", "/resources", false);
  ChildResult r, baseline;
  const double seconds = instantiate(huge, &r);
  const double baselineSeconds = instantiate(cut, &baseline);
  EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
  EXPECT_NE(r.out.find("no instance"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("cannot read " + huge + "/resources/Editor.luajit: " +
                                 TooLarge(kMaxScriptBytes)),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(baseline.out.find("no instance"), std::string::npos) << baseline.out;
  EXPECT_LT(seconds, 2 * baselineSeconds + 1.0) << seconds << " s against " << baselineSeconds;
}

}  // namespace
