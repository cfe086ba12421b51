#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "gfx/Image.h"

namespace {

struct Outcome {
  int code;
  std::string out, err;
};

// Runs velbrin-lua through the shell with the given arguments and input.
Outcome RunProgram(const std::string& arguments, const std::string& prefix = "") {
  std::string command = prefix + " '" VELBRIN_LUA_PROGRAM "' " + arguments + " > out.txt 2> err.txt";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWhole("out.txt"), ReadWhole("err.txt")};
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A resources folder holding the script checks that the vector classes
// require while a state is prepared.
void MakeResources(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  for (const char* name : {"testVec2.luajit", "testVec3.luajit"})
    Write(dir + "/" + name, ReadWhole(std::string(VELBRIN_RESOURCES_DIR "/") + name));
}

TEST(LuaProgram, RunsFilesAndStandardInputAndReportsErrors) {
  Write("ok.lua", "print('args', arg[0] ~= nil, arg[1], arg[2])\n");
  Outcome r = RunProgram("ok.lua one two");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "args\ttrue\tone\ttwo\n");

  Write("fails.lua", "local x = 1\nerror('boom')\n");
  r = RunProgram("fails.lua");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Lua Error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fails.lua:2: boom"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack traceback"), std::string::npos) << r.err;

  Write("syntax.lua", "x = = 1\n");
  EXPECT_EQ(RunProgram("syntax.lua").code, 1);
  EXPECT_EQ(RunProgram("missing.lua").code, 1);

  r = RunProgram("", "echo 'print(1 + 1)' |");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "2\n");
  r = RunProgram("-", "echo 'error(\"in\")' |");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("stdin:1: in"), std::string::npos) << r.err;

  EXPECT_EQ(RunProgram("--no-such-option ok.lua").code, 2);
  EXPECT_EQ(RunProgram("--resources").code, 2);
}

TEST(LuaProgram, ResourcesFolderFromOptionOrEnvironment) {
  Write("show.lua", "print(resourcesDir, package.path)\n");
  std::string here = std::filesystem::current_path().string() + "/";
  std::string opt = here + "opt-res", env = here + "env-res", odd = here + "a'b]]..x";
  for (const std::string& dir : {opt, env, odd, here + "res"}) MakeResources(dir);
  Outcome r = RunProgram("--resources \"" + opt + "\" show.lua");
  EXPECT_EQ(r.out, opt + "\t" + opt + "/?.luajit\n");
  r = RunProgram("show.lua", "VELBRIN_RESOURCES=\"" + env + "\"");
  EXPECT_EQ(r.out, env + "\t" + env + "/?.luajit\n");
  r = RunProgram("--resources \"" + opt + "\" show.lua", "VELBRIN_RESOURCES=\"" + env + "\"");
  EXPECT_EQ(r.out, opt + "\t" + opt + "/?.luajit\n");
  // Text from outside is a value, never code.
  r = RunProgram("--resources \"" + odd + "\" show.lua");
  EXPECT_EQ(r.out, odd + "\t" + odd + "/?.luajit\n");

  // Modules come from the resources folder.
  Write("res/greeting.luajit", "return 'hello'\n");
  Write("req.lua", "print(require('greeting'))\n");
  r = RunProgram("--resources res req.lua");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");

  // A folder without the modules the state needs is named, with what it
  // lacks, and nothing runs.
  mkdir("bare", 0700);
  Write("bare/testVec2.luajit", "");
  for (const std::string& prefix : {std::string(), "VELBRIN_RESOURCES=" + here + "bare"}) {
    r = RunProgram((prefix.empty() ? "--resources bare " : "") + std::string("show.lua"), prefix);
    EXPECT_EQ(r.code, 1) << prefix;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velbrin-lua: the resources folder '" + here + "bare' lacks testVec3.luajit\n");
  }
}

TEST(LuaProgram, TempDirIsFreshAndRemoved) {
  Write("where.lua",
        "local dir = io.popen('pwd'):read('*l')\nprint(dir)\n"
        "io.open('litter.txt', 'w'):close()\n"
        "if arg[1] then os.exit(3) end\n");
  for (const char* extra : {"", " exit"}) {
    Outcome r = RunProgram(std::string("--temp-dir where.lua") + extra);
    EXPECT_EQ(r.code, *extra ? 3 : 0) << r.err;
    std::string dir = r.out.substr(0, r.out.find('\n'));
    // Made in $TMPDIR, else /tmp.
    const char* tmp = getenv("TMPDIR");
    EXPECT_EQ(dir.find(std::string(tmp && *tmp ? tmp : "/tmp") + "/velbrin-lua-"), 0u) << dir;
    struct stat info;
    EXPECT_NE(stat(dir.c_str(), &info), 0) << dir << " was left behind";
  }
  EXPECT_NE(access("litter.txt", F_OK), 0);
}

}  // namespace

namespace {

// The editor driver: only where the resources hold editor scripts, with its
// transcripts in the folder --log-dir names.
TEST(LuaProgram, NativeEditorsUseTheResourcesAndTheLogFolder) {
  MakeResources("plain");
  Write("new.lua", "NewNativeEditor()\n");
  Outcome r = RunProgram("--resources plain new.lua");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("lacks init.luajit"), std::string::npos) << r.err;

  MakeResources("scripts");
  Write("scripts/init.luajit",
        "Event = setmetatable({}, {__call = function() return {} end})\n"
        "function GetThemeName() return 'Plain' end\nfunction SetTheme() end\n"
        "function Reload() end\n");
  // Every method of the contract does nothing.
  Write("scripts/Editor.luajit",
        "local E = setmetatable({}, {__index = function() return function() end end})\n"
        "E.__index = E\nlocal function new() return setmetatable({}, E) end\n"
        "Editor = setmetatable({Load = new}, {__call = new})\n");
  mkdir("logs", 0700);
  Write("log.lua",
        "local e = NewNativeEditor()\n"
        "print(e:GetTranscriptPath():match('/logs/Transcript%.lua%.......$') ~= nil)\n"
        "e:Close()\n");
  r = RunProgram("--resources scripts --log-dir logs log.lua");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");
  EXPECT_TRUE(std::filesystem::is_empty("logs"));  // removed with its editor
  EXPECT_EQ(RunProgram("--log-dir").code, 2);
}

// The headless renderer: a scene committed and drawn by the script lands in
// the PNG, the renderer's origin at the picture's centre and y up, every
// alpha 255. Mesa's rasterizer runs without threads, as in the GL tests.
TEST(LuaProgram, DrawsThroughAHeadlessRendererIntoAPng) {
  const std::string gl = "LP_NUM_THREADS=0";
  Write("scene.lua",
        "assert(globalRenderer)\n"
        "local root = NewGroup()\n"
        "local rect = NewShaderRect()\n"
        "rect:SetShaderText('#version 330 compatibility\\nout vec4 c;\\n'\n"
        "  .. 'void main() { c = vec4(1.0, 0.0, 0.0, 1.0); }\\n')\n"
        "rect:SetScale(Vec3(10, 6, 1))\n"
        "root:Insert(rect)\n"
        "root:Commit()\n"
        "globalRenderer:Clear(Color(0, 0, 1))\n"
        "globalRenderer:Draw(root)\n");
  Outcome r = RunProgram("--gl 64x48 --png out.png scene.lua", gl);
  ASSERT_EQ(r.code, 0) << r.err;
  const Image picture("out.png");
  ASSERT_EQ(picture.GetWidth(), 64);
  ASSERT_EQ(picture.GetHeight(), 48);
  // Image rows run from the bottom: the square covers x 32 to 41, y 24 to 29.
  struct Probe {
    int x, y;
    bool red;
  } const probes[] = {{32, 24, true}, {41, 29, true}, {31, 24, false}, {32, 23, false},
                      {42, 29, false}, {41, 30, false}, {0, 0, false}, {63, 47, false}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
    const Color c = picture.GetColor(p.x, p.y);
    EXPECT_EQ(c.r, p.red ? 1.0f : 0.0f);
    EXPECT_EQ(c.b, p.red ? 0.0f : 1.0f);
    EXPECT_EQ(picture.GetAlpha(p.x, p.y), 1.0f);
  }

  // Without --png nothing is written; a script error writes nothing and
  // fails; a PNG that cannot be written fails with the reason.
  std::filesystem::remove("out.png");
  EXPECT_EQ(RunProgram("--gl 8x8 scene.lua", gl).code, 0);
  Write("fails.lua", "globalRenderer:Clear(Color(1, 1, 1))\nerror('late')\n");
  r = RunProgram("--gl 8x8 --png out.png fails.lua", gl);
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(std::filesystem::exists("out.png"));
  r = RunProgram("--gl 8x8 --png no/such/folder/out.png scene.lua", gl);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  // Without --gl there is no renderer.
  Write("none.lua", "assert(globalRenderer == nil)\n");
  EXPECT_EQ(RunProgram("none.lua").code, 0);
}

TEST(LuaProgram, GLSizeUsageErrors) {
  Write("empty.lua", "");
  for (const char* arguments :
       {"--gl", "--gl 0x5", "--gl 5x0", "--gl 12", "--gl x5", "--gl 5x", "--gl 16385x2",
        "--gl 5x5x5", "--gl -3x4", "--gl +3x4", "--gl ' 3x4'", "--gl 3x4 --png ''",
        "--png out.png empty.lua", "--gl 99999999999999999999x2"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(RunProgram(std::string(arguments) + " empty.lua").code, 2);
  }
  EXPECT_FALSE(std::filesystem::exists("out.png"));
}

}  // namespace
