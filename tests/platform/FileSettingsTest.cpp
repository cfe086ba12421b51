#include "platform/FileSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/NotificationCenter.h"
#include "support/HugeFiles.h"
#include "util/FileIO.h"

namespace fs = std::filesystem;

namespace {

// The file as written (each line ends with a newline).
std::string Read(const std::string& path) { return ReadFile(path); }

// Writes the file the way another program would: whole, then renamed in.
void WriteElsewhere(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path + ".other", std::ios::binary) << text;
  fs::rename(path + ".other", path);
}

struct ChangeCounter {
  std::atomic<int> count{0};
  NotificationCenter::Registration r = NotificationCenter::Default().Observe(
      notifications::kSettingsDidChange, [this] { ++count; });
};

const std::string kPath = "config/velbrin/settings";

}  // namespace

TEST(FileSettings, TheFileIsFoundThroughTheConfigFolder) {
  const char* oldConfig = getenv("XDG_CONFIG_HOME");
  const char* oldHome = getenv("HOME");
  std::string savedConfig = oldConfig ? oldConfig : "", savedHome = oldHome ? oldHome : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(FileSettings::DefaultPath(), "/tmp/cfg/velbrin/settings");
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(FileSettings::DefaultPath(), "/home/someone/.config/velbrin/settings");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(FileSettings::DefaultPath(), "/home/someone/.config/velbrin/settings");
  if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
}

TEST(FileSettings, AnAbsentFileIsAnEmptyStoreAndTheFirstChangeWritesIt) {
  FileSettings s(kPath, false);
  EXPECT_FALSE(s.GetString("theme"));
  EXPECT_FALSE(s.GetBool("popupHelp"));
  EXPECT_FALSE(fs::exists(kPath));
  ChangeCounter changes;
  s.SetString("theme", "  Night sky ");
  s.SetBool("popupHelp", false);
  s.SetBool("gpuEffects", true);
  EXPECT_EQ(changes.count, 3);
  // Written whole, sorted by key; values are kept trimmed, as the file
  // reads them back.
  EXPECT_EQ(Read(kPath), "gpuEffects = true\npopupHelp = false\ntheme = Night sky\n");
  EXPECT_EQ(s.GetString("theme"), "Night sky");
  s.SetBool("popupHelp", false);  // no change: nothing written, nothing posted
  EXPECT_EQ(changes.count, 3);
  s.Remove("gpuEffects");
  EXPECT_EQ(Read(kPath), "popupHelp = false\ntheme = Night sky\n");
  EXPECT_EQ(changes.count, 4);
  // What the file cannot hold is refused, not written: a line break would
  // make a value another setting, "=" in a key another key.
  testing::internal::CaptureStdout();
  s.SetString("theme", "x\ngpuEffects = true");
  s.SetString("a = b", "c");
  s.SetBool("", true);
  s.SetString("knob\nControl", "x");
  std::string refused = testing::internal::GetCapturedStdout();
  size_t refusals = 0;
  for (size_t at = 0; (at = refused.find("refusing", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 4u) << refused;
  EXPECT_EQ(Read(kPath), "popupHelp = false\ntheme = Night sky\n");
  EXPECT_EQ(changes.count, 4);
  // Only the file itself is left in the folder: the temporary one was
  // renamed into place.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(fs::path(kPath).parent_path())) ++entries, (void)e;
  EXPECT_EQ(entries, 1);
  // A second store reads what the first wrote.
  FileSettings again(kPath, false);
  EXPECT_EQ(again.GetString("theme"), "Night sky");
  EXPECT_EQ(again.GetBool("popupHelp"), false);
}

TEST(FileSettings, LinesAreTrimmedAndMalformedOnesLoggedOnceAndIgnored) {
  WriteElsewhere(kPath,
                 "  knobControl\t=  Vertical drag \n"
                 "\n"
                 "popupHelp=true\n"
                 "gpuEffects = false\r\n"
                 "no equals sign here\n"
                 " = nameless\n"
                 "theme = a = b\n"
                 "empty =\n"
                 "theme2 = True\n"
                 "knobControl = Circular\n");
  testing::internal::CaptureStdout();
  FileSettings s(kPath, false);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.GetString("knobControl"), "Circular");  // the later line holds
  EXPECT_EQ(s.GetBool("popupHelp"), true);
  EXPECT_EQ(s.GetBool("gpuEffects"), false);
  EXPECT_FALSE(s.GetString("gpuEffects"));  // a boolean is not a string
  EXPECT_EQ(s.GetString("theme"), "a = b");
  EXPECT_EQ(s.GetString("empty"), "");
  EXPECT_EQ(s.GetString("theme2"), "True");  // only true and false are booleans
  EXPECT_NE(log.find("no equals sign here"), std::string::npos) << log;
  EXPECT_NE(log.find(" = nameless"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

  // The same file rewritten with the same bad lines and one change: the
  // change is read, the bad lines are not logged again.
  WriteElsewhere(kPath, "no equals sign here\n = nameless\npopupHelp = false\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(s.Reload());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.GetBool("popupHelp"), false);
  EXPECT_FALSE(s.GetString("knobControl"));
}

// The watching thread looks every quarter second (a change is noticed
// within a second on a quiet machine); the waits leave room for a busy one.
TEST(FileSettings, ChangesByAnotherProcessAreNoticed) {
  WriteElsewhere(kPath, "theme = Daylight\n");
  FileSettings s(kPath);  // with its watching thread
  ChangeCounter changes;
  auto waitFor = [&](int count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (changes.count < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return changes.count >= count;
  };
  // Another program replaces the file.
  std::string sh = "printf 'theme = Night\\npopupHelp = false\\n' > " + kPath + ".new && mv " +
                   kPath + ".new " + kPath;
  ASSERT_EQ(system(sh.c_str()), 0);
  EXPECT_TRUE(waitFor(1));
  EXPECT_EQ(s.GetString("theme"), "Night");
  EXPECT_EQ(s.GetBool("popupHelp"), false);
  // ... or rewrites it in place, with another size.
  ASSERT_EQ(system(("printf 'theme = Dusk light\\n' > " + kPath).c_str()), 0);
  EXPECT_TRUE(waitFor(2));
  EXPECT_EQ(s.GetString("theme"), "Dusk light");
  EXPECT_FALSE(s.GetBool("popupHelp"));
  // A rewrite that changes no value posts nothing; our own writes are not
  // taken for another's.
  WriteElsewhere(kPath, "theme   =   Dusk light\n");
  s.SetBool("gpuEffects", true);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(changes.count, 3);
  // A change of ours lands on what the other program wrote.
  WriteElsewhere(kPath, "theme = Night\nknobControl = Vertical\n");
  s.SetString("theme", "Morning");
  EXPECT_EQ(Read(kPath), "knobControl = Vertical\ntheme = Morning\n");
}

TEST(FileSettings, WithoutTheWatchingThreadReadsLookAgainWhenDue) {
  WriteElsewhere(kPath, "theme = Daylight\n");
  FileSettings s(kPath, false);
  ChangeCounter changes;
  WriteElsewhere(kPath, "theme = Night\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.GetString("theme"), "Night");
  EXPECT_EQ(changes.count, 1);
}

// A settings file named by mistake (a link to /dev/zero, a file of 8 GiB)
// is read no further than kMaxBytes: an empty store at once, with a logged
// line naming it.
TEST(FileSettings, AFileTooLargeToBeSettingsIsAnEmptyStore) {
  fs::create_directories(fs::path(kPath).parent_path());
  const std::string larger = ": larger than " + std::to_string(FileSettings::kMaxBytes) + " bytes";
  for (bool zero : {true, false}) {
    ASSERT_TRUE(zero ? test_huge::LinkToZero(kPath) : test_huge::MakeSparse(kPath, "theme = Big\n"));
    testing::internal::CaptureStdout();
    std::unique_ptr<FileSettings> s;
    const double seconds = test_huge::ProcessorSeconds([&] { s = std::make_unique<FileSettings>(kPath, false); });
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(s->GetString("theme")) << zero;
    EXPECT_NE(log.find("settings: cannot read " + kPath + larger), std::string::npos) << log;
    EXPECT_LT(seconds, 1.0) << zero;
    fs::remove(kPath);
  }
}
