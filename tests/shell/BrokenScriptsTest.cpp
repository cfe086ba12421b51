// Editor scripts that exist but fail to load: the plug-in's instance is
// refused (instantiate answers null and says why) and velbrin-host,
// velbrin-editor and velbrin-lua's editor end with exit 1, each naming the
// file and the error. Nothing aborts. A module the native classes require
// while a state is set up (the vectors' checks) also ends velbrin-render
// before its script runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "shell/Lv2Adapter.h"

namespace {

namespace fs = std::filesystem;

struct Broken {
  const char* name;
  const char* file;     // in the resources folder
  const char* text;     // its new text; appended when it starts with "+"
  const char* named;    // the file the message names
  const char* message;  // and part of the error
};

const Broken kBroken[] = {
    {"syntax", "Editor.luajit", "+\nfunction Editor:(", "Editor.luajit", "'<name>' expected"},
    {"raising", "Raising.luajit", "error('raised on purpose')", "Raising.luajit",
     "raised on purpose"},
    {"empty-init", "init.luajit", "", "init.luajit", "do not define Event"},
    {"vector-checks", "testVec2.luajit", "+\nerror('vectors broken')", "testVec2.luajit",
     "vectors broken"},
};

// A copy of the test bundle whose scripts are broken as the case says.
std::string BrokenBundle(const Broken& b) {
  const fs::path bundle = fs::absolute(std::string(b.name) + ".lv2");
  fs::remove_all(bundle);
  fs::copy(VELBRIN_TEST_BUNDLE, bundle, fs::copy_options::recursive);
  const fs::path resources = bundle / "resources";
  std::ofstream(resources / b.file, b.text[0] == '+' ? std::ios::app : std::ios::trunc)
      << (b.text[0] == '+' ? b.text + 1 : b.text);
  if (std::string(b.file) == "Raising.luajit")
    std::ofstream(resources / "Editor.luajit", std::ios::app) << "\nrequire 'Raising'\n";
  return bundle.string();
}

void ExpectNamed(const ChildResult& r, const Broken& b, const std::string& bundle,
                 const std::string& where) {
  const std::string said = r.out + r.err;
  EXPECT_FALSE(r.Aborted()) << where << said;
  EXPECT_NE(said.find(bundle + "/resources/" + b.named), std::string::npos) << where << said;
  EXPECT_NE(said.find(b.message), std::string::npos) << where << said;
}

TEST(BrokenScripts, RefuseThePluginAndEndThePrograms) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.name);
    const std::string bundle = BrokenBundle(b);

    ChildResult r = RunInChild([&] {
      const LV2_Descriptor* d = VelbrinLv2Descriptor(0);
      const LV2_Feature* features[] = {nullptr};
      LV2_Handle h = d->instantiate(d, 48000.0, bundle.c_str(), features);
      std::printf("%s\n", h ? "an instance" : "no instance");
      if (h) d->cleanup(h);
    });
    EXPECT_TRUE(r.Exited(0));
    EXPECT_NE(r.out.find("no instance"), std::string::npos) << r.out;
    ExpectNamed(r, b, bundle, "lv2: ");

    r = RunProgram(VELBRIN_HOST_PROGRAM,
                   {"--resources", bundle + "/resources", "--seconds", "0.1", "out.wav"});
    EXPECT_TRUE(r.Exited(1));
    ExpectNamed(r, b, bundle, "velbrin-host: ");
    EXPECT_FALSE(fs::exists("out.wav"));

    r = RunProgram(VELBRIN_EDITOR_PROGRAM, {"--resources", bundle + "/resources", "--log-dir", "."});
    EXPECT_TRUE(r.Exited(1));
    ExpectNamed(r, b, bundle, "velbrin-editor: ");

    std::ofstream("open.lua") << "NewNativeEditor()\n";
    r = RunProgram(VELBRIN_LUA_PROGRAM, {"--resources", bundle + "/resources", "open.lua"});
    EXPECT_TRUE(r.Exited(1));
    ExpectNamed(r, b, bundle, "velbrin-lua: ");

    if (std::string(b.file) != "testVec2.luajit") continue;
    std::ofstream("nothing.lua") << "print('the script ran')\n";
    r = RunProgram(VELBRIN_RENDER_PROGRAM, {"--quiet", "--seconds", "0.01", "--resources",
                                            bundle + "/resources", "nothing.lua", "render.wav"});
    EXPECT_TRUE(r.Exited(1));
    ExpectNamed(r, b, bundle, "velbrin-render: ");
    EXPECT_EQ(r.out.find("the script ran"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("render.wav"));
  }
}

}  // namespace
