/*
 * Drives the Lua bindings by evaluating script chunks and checking the result code, the printed
 * text and, for transcripts, the file on disk. Each test gets a new fixture and so a newly
 * prepared Lua state, which keeps globals set by one test out of the next. Some checks capture
 * stdout around one evaluation; others assert inside Lua, where a failed assert shows up as a
 * nonzero result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "util/Array.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "util/Transcript.h"

namespace {

class LuaUtil : public testing::Test {
protected:
  void SetUp() override { PrepareEditorState(lua, VELBRIN_RESOURCES_DIR); }

  // Runs a chunk and returns what it printed.
  std::string Printed(const std::string& code, int expectedResult = 0) {
    // The capture ends before the result is checked, so a failure message reaches the real stdout
    // and carries the chunk's output with it.
    testing::internal::CaptureStdout();
    int result = lua.EvalString(code);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, expectedResult) << out;
    return out;
  }

  Lua lua;
};

// Errors are thrown with level 0 so that Lua adds no position prefix and the message can be
// matched at offset 0. The chunk itself still returns 0.
TEST_F(LuaUtil, WormholePrintsTheErrorItStops) {
  std::string out = Printed("Wormhole(function() error('boom', 0) end)");
  EXPECT_EQ(out.find("Lua Error: boom\n"), 0u) << out;
  EXPECT_NE(out.find("--------------- stack trace -------------------"), std::string::npos);
  out = Printed("assert(Wormhole_PatchProcessEvent(function() error('bad', 0) end) == nil)");
  EXPECT_EQ(out.find("Lua Error: bad\n"), 0u) << out;
  out = Printed("Wormhole_DrawKnob(function() error({}) end)");
  EXPECT_EQ(out.find("Lua Error: (error object is not a string)\n"), 0u) << out;
  EXPECT_EQ(Printed("Wormhole(function() return 1 end)"), "");
}

// Misusing the wrapper is not absorbed like an error inside the wrapped function: the chunk fails
// with 1.
TEST_F(LuaUtil, WormholeWithoutAFunctionIsAScriptError) {
  std::string out = Printed("Wormhole()", 1);
  EXPECT_NE(out.find("Lua Error: "), std::string::npos);
  EXPECT_NE(out.find("function expected, got no value"), std::string::npos) << out;
}

TEST_F(LuaUtil, CountersFollowNativeObjects) {
  // The baselines are Lua globals, so the later chunks on the same state can compare against them.
  lua.EvalString("arrayBytes, ptrBases = GetArrayBytes(), GetTotalPtrBaseCount()");
  {
    Array<char> big(1 << 20);
    RefPtr<Transcript> object = Transcript::New("counted.XXXXXX");
    EXPECT_EQ(lua.EvalString("assert(GetArrayBytes() >= arrayBytes + 2^20)\n"
                             "assert(GetTotalPtrBaseCount() == ptrBases + 1)"),
              0);
  }
  EXPECT_EQ(lua.EvalString("assert(GetArrayBytes() < arrayBytes + 2^20)\n"
                           "assert(GetTotalPtrBaseCount() == ptrBases)"),
            0);
}

TEST_F(LuaUtil, RunTestRunsOneSelfCheckBetweenTwoStatusLines) {
  std::string out = Printed("RunTest('testDerivedDataMap')");
  EXPECT_EQ(out.find("Status: Running test testDerivedDataMap (in "), 0u) << out;
  EXPECT_NE(out.find("Status: Done running test testDerivedDataMap, "), std::string::npos);
  EXPECT_EQ(Printed("RunTest('testderiveddatamap')"),
            "Could not find test testderiveddatamap\n");
}

TEST_F(LuaUtil, PrintStackShowsNativeScopes) {
  std::string out = Printed("PrintStack()");
  EXPECT_NE(out.find("--------------- stack trace -------------------"), std::string::npos);
}

// A file that cannot be opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(LuaUtil, TranscriptFromScripts) {
  RefPtr<Transcript> transcript = Transcript::New("Transcript.lua.XXXXXX");
  lua.Push(transcript);
  lua_setglobal(lua.GetState(), "globalTranscript");
  // Nested pairs keep only the innermost text: 'inner()' is written, while the 'outer()' that
  // encloses it is dropped. The number 42 is accepted as text.
  EXPECT_EQ(lua.EvalString("globalTranscript:Begin()\n"
                           "globalTranscript:End('x = 1')\n"
                           "globalTranscript:Begin()\n"
                           "globalTranscript:Begin()\n"
                           "globalTranscript:End('inner()')\n"
                           "globalTranscript:End('outer()')\n"
                           "globalTranscript:Begin()\n"
                           "globalTranscript:End(42)\n"),
            0);
  EXPECT_EQ(Contents(transcript->GetPath()), "x = 1\ninner()\n42\n");

  std::string out = Printed("globalTranscript:End('stray')", 1);
  EXPECT_NE(out.find("Transcript:End without a matching Begin"), std::string::npos) << out;
  out = Printed("globalTranscript:Begin() globalTranscript:End()", 1);
  EXPECT_NE(out.find("(string expected, got no value)"), std::string::npos) << out;
  out = Printed("Transcript.End(5, 'x')", 1);
  EXPECT_NE(out.find("Type error, expected Transcript, got"), std::string::npos) << out;
  // None of the three failing calls may add a line.
  EXPECT_EQ(Contents(transcript->GetPath()), "x = 1\ninner()\n42\n");
}

}  // namespace
