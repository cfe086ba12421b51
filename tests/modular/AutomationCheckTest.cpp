// The editor's replay self-check ("testAutomation") over copies of the
// resources folder, one baseline changed or none; each run in a child
// process (the check ends its process when it fails) from its own folder,
// whose files are read afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "modular/AutomationCheck.h"
#include "shell/TestUnits.h"
#include "util/Resources.h"

namespace fs = std::filesystem;

namespace {

const std::string kSynth = "Transcript-SynthNodes", kSubtractive = "Transcript-Subtractive";
const std::string kMessage = "Error: scene graph differs from baseline for ";
const std::string kAdvice = ". If this is an expected change, update the baseline.";

// A folder holding a copy of the resources in res/; the check runs from it.
std::string MakeRun(const std::string& name) {
  fs::path dir = fs::absolute(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(VELBRIN_RESOURCES_DIR, dir / "res", fs::copy_options::recursive);
  return dir.string();
}

void ChangeBaseline(const std::string& dir, const std::string& name) {
  std::string path = dir + "/res/" + name + "-scene.dot";
  std::string text = ReadWhole(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "changed\n" << text;
}

// Runs body from dir with the copied resources; the test units are there to
// host, as velbrin-selftest has them.
ChildResult RunCheck(const std::string& dir, const std::function<void()>& body) {
  return RunInChild([&] {
    if (chdir(dir.c_str()) != 0) _exit(125);
    SetResourcesDir(dir + "/res");
    SetLogDir(dir);
    RegisterTestUnits();
    body();
  });
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool NonEmptyFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

}  // namespace

TEST(AutomationCheck, NamesOnlyTheCaseThatDiffersAndFailsAfterBoth) {
  struct Case {
    const char* changed;  // the baseline changed on the copy, or null
  };
  for (Case c : {Case{nullptr}, Case{"Transcript-SynthNodes"}, Case{"Transcript-Subtractive"}}) {
    const std::string changed = c.changed ? c.changed : "";
    SCOPED_TRACE(changed.empty() ? "no change" : changed);
    const std::string dir = MakeRun("run-" + (changed.empty() ? "none" : changed));
    if (!changed.empty()) ChangeBaseline(dir, changed);
    ChildResult r = RunCheck(dir, [] { testAutomation(); });

    // Both cases ran and saved their documents, whichever failed.
    for (const std::string& name : {kSynth, kSubtractive})
      EXPECT_TRUE(NonEmptyFile(dir + "/" + name + ".velbrin")) << name;
    if (changed.empty()) {
      EXPECT_TRUE(r.Exited(0)) << r.out << r.err;
      EXPECT_EQ(Count(r.out, kMessage), 0u) << r.out;
      for (const std::string& name : {kSynth, kSubtractive})
        EXPECT_FALSE(fs::exists(dir + "/" + name + "-scene.dot")) << name;
      continue;
    }
    EXPECT_TRUE(r.Aborted()) << r.status;
    EXPECT_EQ(Count(r.out, kMessage), 1u) << r.out;
    EXPECT_NE(r.out.find(kMessage + changed + kAdvice + "\n"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("Assertion failed: failures == 0 (1 != 0)"), std::string::npos)
        << r.out << r.err;
    // The new text is the scene the shipped baseline holds.
    const std::string other = changed == kSynth ? kSubtractive : kSynth;
    EXPECT_EQ(ReadWhole(dir + "/" + changed + "-scene.dot"),
              ReadWhole(std::string(VELBRIN_RESOURCES_DIR) + "/" + changed + "-scene.dot"));
    EXPECT_FALSE(fs::exists(dir + "/" + other + "-scene.dot"));
  }
}

TEST(AutomationCheck, ARunAfterAFailedOneFailsAgain) {
  const std::string dir = MakeRun("run-twice");
  const std::string baseline = dir + "/res/" + kSubtractive + "-scene.dot";
  const std::string shipped = ReadWhole(baseline);
  ChangeBaseline(dir, kSubtractive);
  ChildResult r = RunCheck(dir, [&] {
    testPatchAutomation(kSubtractive);
    // Matching baselines again: the count of failures stays.
    std::ofstream(baseline, std::ios::binary | std::ios::trunc) << shipped;
    testAutomation();
  });
  EXPECT_TRUE(r.Aborted()) << r.status;
  EXPECT_EQ(Count(r.out, kMessage), 1u) << r.out;
  EXPECT_NE((r.out + r.err).find("Assertion failed: failures == 0 (1 != 0)"), std::string::npos)
      << r.out << r.err;
}

TEST(AutomationCheck, AMissingBaselineFailsTheCaseAndWritesOne) {
  const std::string dir = MakeRun("run-missing");
  fs::remove(dir + "/res/" + kSynth + "-scene.dot");
  ChildResult r = RunCheck(dir, [] { testAutomation(); });
  EXPECT_TRUE(r.Aborted()) << r.status;
  EXPECT_NE(r.out.find(kMessage + kSynth + kAdvice), std::string::npos) << r.out;
  EXPECT_EQ(ReadWhole(dir + "/" + kSynth + "-scene.dot"),
            ReadWhole(std::string(VELBRIN_RESOURCES_DIR) + "/" + kSynth + "-scene.dot"));
}
