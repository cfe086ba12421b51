// The programs as shell scripts, cron jobs and service wrappers run them:
// --help, what they print kept out of their outputs whatever descriptors
// they start with, named pipes read and written as other tools do, and a
// run that fails changing no file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ShellTestUtil.h"
#include "SoundFiles.h"
#include "gfx/Image.h"
#include "util/FileIO.h"
#include "support/EndingFolders.h"
#include "support/Tracee.h"

using namespace shell_test;
namespace fs = std::filesystem;

namespace {

// Runs the bash command with the functions host, render and lua running
// the programs (host over the test bundle's scripts).
ChildResult Shell(const std::string& command) {
  const std::string functions =
      "host() { \"$HOST\" --resources \"$BUNDLE/resources\" \"$@\"; }\n"
      "render() { \"$RENDER\" \"$@\"; }\n"
      "lua() { \"$LUA\" \"$@\"; }\n"
      "editor() { \"$EDITOR\" \"$@\"; }\n";
  return RunInChild([&] {
    setenv("HOST", VELBRIN_HOST_PROGRAM, 1);
    setenv("RENDER", VELBRIN_RENDER_PROGRAM, 1);
    setenv("LUA", VELBRIN_LUA_PROGRAM, 1);
    setenv("EDITOR", VELBRIN_EDITOR_PROGRAM, 1);
    setenv("BUNDLE", VELBRIN_TEST_BUNDLE, 1);
    execl("/bin/bash", "bash", "-c", (functions + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
}

// A render script: a 440 Hz sine on the first channel, and a line printed.
constexpr const char* kOscScript = R"(
  local patch = NewAudioPatch()
  local osc = patch:NewNode("Osc")
  osc:GetInput("pitch"):SetFallback(440)
  osc:GetInput("amplitude"):SetFallback(0.5)
  patch:NewOutput("Output", 0):GetInput("out"):Connect(osc:GetOutput("out"))
  print("osc: 440 Hz")
  engine:SetPatch(patch)
)";

class Programs : public InItsOwnFolder {};

// --help and -h print the usage on standard output and exit 0, so that
// `--help | less` shows it; a usage error prints it on standard error, exit
// 2. Every program the build makes is asked, and every velbrin-* file in
// its bin/, so that a program added later is asked too.
TEST_F(Programs, HelpGoesToStandardOutput) {
  const fs::path bin = fs::path(VELBRIN_HOST_PROGRAM).parent_path();
  std::set<std::string> names;
  std::istringstream built(VELBRIN_HELP_PROGRAMS);
  for (std::string name; built >> name;) {
    EXPECT_TRUE(fs::exists(bin / name)) << name << " is not in " << bin;
    names.insert(name);
  }
  for (const fs::directory_entry& e : fs::directory_iterator(bin))
    if (e.path().filename().string().rfind("velbrin-", 0) == 0) names.insert(e.path().filename().string());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string program = (bin / name).string();
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(help);
      ChildResult r = RunProgram(program, {help});
      EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
      EXPECT_NE(r.out, "");
      EXPECT_EQ(r.err, "");
    }
    ChildResult r = RunProgram(program, {"--no-such-option"});
    EXPECT_TRUE(r.Exited(2)) << r.status << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

// A usage error says first what is wrong, naming the argument, as a line
// "PROGRAM: ..." on standard error, then the usage, exit 2, with nothing
// on standard output. (velbrin-host's and velbrin-render's own tables are
// in HostToolTest and RenderToolTest.)
TEST_F(Programs, UsageErrorsNameTheArgumentAndWhatIsWrong) {
  const fs::path bin = fs::path(VELBRIN_HOST_PROGRAM).parent_path();
  const std::string lua = VELBRIN_LUA_PROGRAM, editor = VELBRIN_EDITOR_PROGRAM,
                    selftest = (bin / "velbrin-selftest").string();
  WriteFileBytes("s.lua", "print('ran')\n");
  struct Case {
    const std::string& program;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {lua, {"--bogus", "s.lua"}, "velbrin-lua: unknown option '--bogus'"},
      {lua, {"--gl", "0x10", "s.lua"}, "velbrin-lua: --gl needs WIDTHxHEIGHT, each from 1 to 16384"},
      {lua, {"--gl", "16385x10", "s.lua"}, "velbrin-lua: --gl needs WIDTHxHEIGHT"},
      {lua, {"--gl"}, "velbrin-lua: --gl needs WIDTHxHEIGHT"},
      {lua, {"--gl", "8x8", "--png", "", "s.lua"}, "velbrin-lua: --png needs a file"},
      {lua, {"--png", "p.png", "s.lua"}, "velbrin-lua: --png needs --gl"},
      {lua, {"--resources"}, "velbrin-lua: --resources needs a folder"},
      {lua, {"--log-dir"}, "velbrin-lua: --log-dir needs a folder"},
      {editor, {"--size", "0x0"}, "velbrin-editor: --size needs WIDTHxHEIGHT, each from 1 to 16384"},
      {editor, {"--size", "800"}, "velbrin-editor: --size needs WIDTHxHEIGHT"},
      {editor, {"--screenshot", "p.png", "--frames", "0"}, "velbrin-editor: --frames needs a count from 1"},
      {editor, {"--frames", "5"}, "velbrin-editor: --frames needs --screenshot"},
      {editor, {"--bogus"}, "velbrin-editor: unknown option '--bogus'"},
      {editor, {"patch.velbrin"}, "velbrin-editor: unexpected argument 'patch.velbrin'"},
      {editor, {"--state"}, "velbrin-editor: --state needs a file"},
      {editor, {"--screenshot"}, "velbrin-editor: --screenshot needs a file"},
      {editor, {"--title"}, "velbrin-editor: --title needs a text"},
      {editor, {"--resources"}, "velbrin-editor: --resources needs a folder"},
      {editor, {"--log-dir"}, "velbrin-editor: --log-dir needs a folder"},
      {selftest, {"testLua"}, "velbrin-selftest: unexpected argument 'testLua'"},
      {selftest, {"--bogus"}, "velbrin-selftest: unknown option '--bogus'"},
      {selftest, {"--temp-dir"}, "velbrin-selftest: --temp-dir needs the name of a self-check"},
      {selftest, {"--temp-dir", "testLua", "testSpline"}, "velbrin-selftest: unexpected argument 'testSpline'"},
      {selftest, {"--resources"}, "velbrin-selftest: --resources needs a folder"},
      {selftest, {"--resources", "", "--temp-dir", "testLua"}, "velbrin-selftest: --resources needs a folder"},
      {selftest, {"--list", "--temp-dir", "testLua"}, "velbrin-selftest: '--list' is given alone"},
  };
  for (const Case& c : cases) {
    std::string line = fs::path(c.program).filename().string();
    for (const std::string& a : c.args) line += " '" + a + "'";
    SCOPED_TRACE(line);
    const ChildResult r = RunProgram(c.program, c.args);
    EXPECT_TRUE(r.Exited(2)) << r.status << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nusage: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The scripts a person runs answer --help and -h the same way, and do
// nothing else: each runs from a copy of the scripts folder (what it made
// would be made beside the copy) with every tool it could go on to (a
// build, a package manager, git, a virtual X server, hosts) a stand-in
// first on PATH that notes its call. Nothing is noted, nothing is made.
// Those that take options answer one they do not take on standard error,
// exit 2, with nothing run either.
TEST_F(Programs, ScriptsAnswerHelpAndDoNothingElse) {
  fs::create_directories("tree");
  fs::copy(VELBRIN_SCRIPTS_DIR, "tree/scripts", fs::copy_options::recursive);
  fs::create_directory("tools");
  const std::string calls = (fs::current_path() / "calls").string();
  for (const char* tool : {"cmake", "ninja", "make", "git", "perl", "python3", "sudo", "apt-get",
                           "apt-cache", "dpkg-query", "Xvfb", "xdotool", "jackd", "jalv",
                           "lv2apply", "clang", "clang++", "tee"}) {
    const std::string path = std::string("tools/") + tool;
    WriteFileBytes(path, std::string("#!/bin/sh\necho \"") + tool + " $*\" >>\"$CALLS\"\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  const std::string path = (fs::current_path() / "tools").string() + ":/usr/bin:/bin";
  struct Case {
    const char* script;
    bool options;  // whether it has options, and so usage errors
  } cases[] = {
      {"torture.sh", true},   {"tsan.sh", true},        {"xvfb.sh", false},
      {"fuzz.sh", true},      {"fuzz-patch.sh", true},  {"fuzz-events.sh", true},
      {"fuzz-expr.sh", true}, {"gallery.sh", true},     {"main-job.sh", false},
      {"check-docs.sh", false}, {"deps.sh", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string script = (fs::current_path() / "tree/scripts" / c.script).string();
    auto run = [&](const char* argument) {
      return RunInChild([&] {
        setenv("PATH", path.c_str(), 1);
        setenv("CALLS", calls.c_str(), 1);
        execl(script.c_str(), script.c_str(), argument, static_cast<char*>(nullptr));
        _exit(127);
      });
    };
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(help);
      const ChildResult r = run(help);
      EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
      EXPECT_NE(r.out.find(std::string("scripts/") + c.script), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    }
    if (c.options) {
      const ChildResult r = run("--no-such-option");
      EXPECT_TRUE(r.Exited(2)) << r.status << r.err;
      EXPECT_NE(r.err, "");
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(calls)) << FileBytes(calls);
    fs::remove(calls);
    std::vector<std::string> made;
    for (const fs::directory_entry& e : fs::directory_iterator("tree")) made.push_back(e.path().filename());
    EXPECT_EQ(made, std::vector<std::string>{"scripts"});
  }
}

// Nothing the programs print reaches an output, whatever descriptors they
// start with: standard error closed at start (the file a program opens
// next would take its number), standard output an output. Each output
// holds what it would hold written to a file.
TEST_F(Programs, PrintedTextNeverReachesAnOutput) {
  const std::string doc = GainDoc(0.25);
  WriteFileBytes("gain.velbrin", doc);
  WriteFileBytes("osc.lua", kOscScript);
  WriteFileBytes("picture.lua", "print('from the script')\nglobalRenderer:Clear(Color(0, 0, 1))\n");
  ASSERT_TRUE(Shell("host --frames 2000 gain.velbrin file.wav && "
                    "render --frames 2000 osc.lua osc.wav && "
                    "render --seconds 40 --rate 1000 --channels 1 osc.lua long.wav")
                  .Exited(0));
  enum Holds { kDocument, kHostWav, kRenderWav, kLongWav, kPicture };
  struct Case {
    const char* command;
    const char* output;
    Holds holds;
  } cases[] = {
      {"host --frames 10 --save /dev/stdout gain.velbrin out.wav 2>&- >saved.velbrin",
       "saved.velbrin", kDocument},
      {"host --frames 2000 gain.velbrin /dev/stdout 2>&- >out.wav", "out.wav", kHostWav},
      {"render --frames 2000 osc.lua /dev/stdout 2>&- >out.wav", "out.wav", kRenderWav},
      // Its progress lines on standard error, with the output a file.
      {"render --seconds 40 --rate 1000 --channels 1 osc.lua out.wav 2>&-", "out.wav", kLongWav},
      {"LP_NUM_THREADS=0 lua --gl 8x8 --png /dev/stdout picture.lua >out.png", "out.png", kPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ChildResult r = Shell(c.command);
    EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
    const std::string written = FileBytes(c.output);
    for (const char* line : {"bundle path", "wrote ", "channel 1", "osc: 440", "rendered", "from the script"})
      EXPECT_EQ(written.find(line), std::string::npos) << "'" << line << "' is in " << c.output;
    switch (c.holds) {
      case kDocument: EXPECT_EQ(written, doc); break;
      case kHostWav:
        EXPECT_EQ(written.size(), FileBytes("file.wav").size());
        EXPECT_EQ(ReadChannel(c.output, 0), ReadChannel("file.wav", 0));
        break;
      case kRenderWav:
        EXPECT_EQ(written.size(), FileBytes("osc.wav").size());
        EXPECT_EQ(ReadChannel(c.output, 0), ReadChannel("osc.wav", 0));
        break;
      case kLongWav:
        EXPECT_EQ(written.size(), FileBytes("long.wav").size());
        EXPECT_EQ(ReadChannel(c.output, 0), ReadChannel("long.wav", 0));
        break;
      case kPicture: {
        EXPECT_NE(r.err.find("from the script"), std::string::npos) << r.err;
        const Image picture(c.output);
        EXPECT_EQ(picture.GetWidth(), 8);
        EXPECT_EQ(picture.GetHeight(), 8);
        break;
      }
    }
    fs::remove(c.output);
  }
}

// A log folder VELBRIN_LOG_DIR names that is not there is passed over with
// a warning on standard error: standard output holds what the run prints
// and nothing else (`velbrin-lua gen.lua > data.txt`). The editors' transcripts
// go to the default folder meanwhile, and with them at the run's end.
TEST_F(Programs, TheLogFolderWarningGoesToStandardError) {
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("editor.lua", "NewNativeEditor()\nprint('made')\n");
  struct Case {
    const char* command;
    const char* out;  // what standard output holds, where it holds only that
  } cases[] = {
      {"lua editor.lua", "made\n"},
      {"host --frames 10 gain.velbrin out.wav", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ChildResult r = Shell(std::string("VELBRIN_LOG_DIR=missing ") + c.command);
    EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
    EXPECT_EQ(r.out.find("VELBRIN_LOG_DIR"), std::string::npos) << r.out;
    if (c.out) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_NE(r.err.find("Warning: the log folder VELBRIN_LOG_DIR names (missing) is passed over"),
              std::string::npos)
        << r.err;
  }
}

// A named pipe is opened as other tools open it: the patch, the MIDI file
// and a render's script wait for a writer that comes a moment later, and
// an output waits for its reader. What the pipe brings is what is read:
// the same sound and document as from files.
TEST_F(Programs, NamedPipesWaitForTheOtherEnd) {
  WriteFileBytes("notes.velbrin", NoteDoc());
  WriteFileBytes("notes.txt", "0.01 90 45 64\n0.05 80 45 00\n");
  WriteFileBytes("osc.lua", kOscScript);
  ASSERT_TRUE(Shell("mkfifo p && host --frames 4410 --midi notes.txt --save from-file.velbrin "
                    "notes.velbrin file.wav && render --frames 4410 osc.lua osc.wav")
                  .Exited(0));
  // The other end comes half a second after the program started. A writer
  // left when the program ended, or a reader when it failed, is stopped:
  // the program did not take the pipe.
  const std::string later = "(sleep 0.5; exec cat ";
  const std::string writerStopped = "; status=$?; kill $! 2>/dev/null; wait; exit $status";
  const std::string readerStopped =
      "; status=$?; [ $status = 0 ] || kill $! 2>/dev/null; wait; exit $status";
  struct Case {
    std::string command;
    const char* output;
    const char* like;
  } cases[] = {
      {later + "notes.velbrin >p) & host --frames 4410 --midi notes.txt p out.wav" + writerStopped,
       "out.wav", "file.wav"},
      {later + "notes.txt >p) & host --frames 4410 --midi p notes.velbrin out.wav" + writerStopped,
       "out.wav", "file.wav"},
      {later + "osc.lua >p) & render --frames 4410 p out.wav" + writerStopped, "out.wav", "osc.wav"},
      {later + "p >out.wav) & render --frames 4410 osc.lua p" + readerStopped, "out.wav", "osc.wav"},
      {later + "p >saved.velbrin) & host --frames 4410 --midi notes.txt --save p notes.velbrin "
               "out.wav" + readerStopped,
       "saved.velbrin", "from-file.velbrin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ChildResult r = Shell(c.command);
    EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
    if (std::string(c.output) == "saved.velbrin") {
      EXPECT_EQ(FileBytes(c.output), FileBytes(c.like));
    } else {
      const std::vector<float> sound = ReadChannel(c.output, 0);
      ASSERT_EQ(sound.size(), 4410u);
      EXPECT_GT(Rms(sound, 0, sound.size()), 0.01);
      EXPECT_EQ(sound, ReadChannel(c.like, 0));
    }
    fs::remove(c.output);
  }
}

// A run that fails changes no file. The outputs written through a
// descriptor get their bytes before any file is replaced, so a reader that
// went away leaves the other outputs as they were; and a copy that fails
// (a reader gone, a full disk, here the file-size limit) leaves a log it
// appended to, or that an earlier output of the run appended to, at the
// length it had.
TEST_F(Programs, AFailedRunChangesNoFile) {
  const std::string log(2000, 'L');
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("osc.lua", kOscScript);
  // Descriptor 3: a pipe whose reader has gone.
  const std::string gone = "mkfifo p; exec 4<>p 3>p 4<&-; ";
  struct Case {
    std::string command;
    std::string message;
  } cases[] = {
      {gone + "host --frames 10 --save /dev/stdout gain.velbrin take.wav >&3",
       "velbrin-host: cannot write '/dev/stdout': Broken pipe"},
      {gone + "host --frames 10 --save /dev/fd/3 gain.velbrin /dev/stdout >>log.txt",
       "velbrin-host: cannot write '/dev/fd/3': Broken pipe"},
      // The WAV file (80 kB) fits under the limit in its temporary, not
      // after the log's 2000 bytes.
      {"ulimit -f 79; render --frames 10000 osc.lua /dev/stdout >>log.txt",
       "velbrin-render: cannot write '/dev/stdout': File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    WriteFileBytes("log.txt", log);
    WriteFileBytes("take.wav", "an earlier take");
    fs::remove("p");
    ChildResult r = Shell(c.command);
    EXPECT_TRUE(r.Exited(1)) << r.status << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(FileBytes("take.wav"), "an earlier take");
    EXPECT_EQ(FileBytes("log.txt"), log);
  }
}

// Every file in the working folder, hidden ones too, with what it holds.
std::map<std::string, std::string> Folder(const std::string& folder = ".") {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? FileBytes(entry.path().string()) : "(not a file)";
  return files;
}

// Every file under the working folder, in its sub-folders too, by its path
// there, with its length and a hash of what it holds: a failure names the
// files that changed without printing a folder of scripts.
std::map<std::string, std::string> Tree() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    std::string& holds = files[entry.path().lexically_relative(".").string()];
    if (!entry.is_regular_file()) {
      holds = "(not a file)";
      continue;
    }
    const std::string bytes = FileBytes(entry.path().string());
    holds = std::to_string(bytes.size()) + " bytes, hash " +
            std::to_string(std::hash<std::string>()(bytes));
  }
  return files;
}

// Runs what follows as root without the powers over other users' files
// (overriding a file's mode, reading any folder, acting as its owner,
// giving it away): as an unprivileged user meets them, a read-only folder
// stays read-only, a folder of mode 000 cannot be read, and another user's
// file in a sticky folder stays theirs, while the build runs wherever it
// lies (a clone in a private `mktemp -d` folder too).
const std::vector<std::string> kWithoutOverride = {
    "/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner,-chown", "--"};

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// Where a folder every user reaches is made, as the system's temporary
// folder is one: $TMPDIR where every user may pass through it and each
// folder above it, else /tmp.
std::string SharedTemporaryFolder() {
  const std::string tmp = TemporaryFolder();
  for (fs::path at = fs::absolute(tmp); !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return "/tmp";
    if (at == at.root_path()) break;
  }
  return tmp;
}

// Gives the folder and every folder in it every power to its owner, each
// before it is read, so that one that could not be read is read too.
void OpenUp(const fs::path& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) OpenUp(entry.path());
}

// Removes the folder with what it holds, its read-only and unreadable
// folders too.
void RemoveAllOf(const std::string& folder) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) OpenUp(folder);
  fs::remove_all(folder, ec);
}

// A shared folder anyone may write in, as the system's temporary folder is,
// removed with what it holds when the test ends, or when an ending signal
// ends the program.
struct SharedFolder {
  std::string path;
  SharedFolder() {
    std::string made = SharedTemporaryFolder() + "/velbrin-shared-XXXXXX";
    if (!mkdtemp(made.data())) return;
    // Outside the program's folder: the ending signal's handler removes it too.
    test_ending::RemoveOnEndingSignal(made);
    if (chmod(made.c_str(), 01777) == 0) {
      path = made;
    } else {
      RemoveAllOf(made);
      test_ending::ForgetOnEndingSignal(made);
    }
  }
  ~SharedFolder() {
    if (path.empty()) return;
    RemoveAllOf(path);
    test_ending::ForgetOnEndingSignal(path);
  }
};

// A run that fails after it put one output in place takes it back: the
// sound written first is exchanged back when the save cannot be put in
// place, because the save's target is another user's file in a shared
// sticky folder (and the folder theirs too), or a mount point. Both need
// root to arrange (another user's files, a mount); without it the test is
// skipped, and so is the mount where no mount can be made.
TEST_F(Programs, AnOutputPutInPlaceIsTakenBackWhenALaterOneFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user and to mount";
  // A shared folder everyone reaches, like the system's temporary folder.
  SharedFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string shared = folder.path;
  WriteFileBytes(shared + "/gain.velbrin", GainDoc(0.25));
  ASSERT_EQ(chmod((shared + "/gain.velbrin").c_str(), 0644), 0);
  const std::string host = "\"$HOST\" --resources \"$BUNDLE/resources\" --frames 100 "
                           "--save theirs.velbrin gain.velbrin take.wav";
  struct Case {
    const char* what;
    std::string command;
    const char* why;
  } cases[] = {
      {"another user's file in a sticky folder",
       "chown 65534:65534 theirs.velbrin . && " + Joined(kWithoutOverride) + " " + host,
       "Operation not permitted"},
      {"a mount point",
       "unshare -m sh -c 'mount --bind other.velbrin theirs.velbrin && exec " + host + "'",
       "Device or resource busy"},
  };
  const bool canMount = Shell("unshare -m true").Exited(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a mount point" && !canMount) {
      std::cout << "The mount point case is skipped: this machine refuses `unshare -m` even to root.\n";
      continue;
    }
    WriteFileBytes(shared + "/take.wav", "an earlier take");
    WriteFileBytes(shared + "/theirs.velbrin", "their patch");
    WriteFileBytes(shared + "/other.velbrin", "another patch");
    ASSERT_EQ(chmod((shared + "/theirs.velbrin").c_str(), 0666), 0);
    const std::map<std::string, std::string> before = Folder(shared);
    ChildResult r = Shell("cd '" + shared + "' && " + c.command);
    EXPECT_TRUE(r.Exited(1)) << r.status << r.err;
    EXPECT_NE(r.err.find(std::string("cannot write 'theirs.velbrin': ") + c.why), std::string::npos)
        << r.err;
    EXPECT_EQ(Folder(shared), before);
  }
}

// An output never lands on one of the program's own inputs, however either
// is spelt: the program refuses it before it reads or writes anything,
// exit 2, and every file stays as it was. The inputs are every file and
// resources folder an option named, an earlier occurrence of a repeated
// one too, every file already in that folder, and the user's settings
// file. Writing through a character device both name (/dev/null) replaces
// nothing and is not refused.
TEST_F(Programs, AnOutputNeverLandsOnAnInput) {
  WriteFileBytes("song.lua", kOscScript);
  WriteFileBytes("picture.lua", "globalRenderer:Clear(Color(0, 0, 1))\n");
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("other.velbrin", GainDoc(0.5));
  WriteFileBytes("notes.txt", "0 90 45 64\n");
  // The settings file the programs read ($XDG_CONFIG_HOME is the test's).
  const char* config = getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const std::string settings = std::string(config) + "/velbrin/settings";
  fs::create_directories(fs::path(settings).parent_path());
  WriteFileBytes(settings, "theme = Daylight\n");
  ASSERT_TRUE(Shell("render --frames 100 song.lua in.wav >/dev/null && ln song.lua hard.lua && "
                    "ln -s gain.velbrin soft.velbrin && cp in.wav in2.wav && "
                    "cp -r \"$BUNDLE/resources\" res && mkdir res/takes && cp in.wav res/takes && "
                    "ln -s res res-link")
                  .Exited(0));
  auto files = [&] {
    std::map<std::string, std::string> all = Tree();
    all[settings] = FileBytes(settings);
    return all;
  };
  const std::map<std::string, std::string> before = files();
  const char* cases[] = {
      "render --seconds 0.1 song.lua song.lua",
      "render --seconds 0.1 song.lua ./hard.lua",
      "render --input in.wav song.lua sub/../in.wav",
      "lua --gl 8x8 --png song.lua song.lua",
      "lua --gl 8x8 --png \"$PWD/hard.lua\" song.lua",
      "lua --gl 8x8 --png /dev/stdout - <song.lua >>song.lua",
      "host --frames 10 --save gain.velbrin soft.velbrin out.wav",
      "host --frames 10 --midi notes.txt gain.velbrin ./notes.txt",
      "host --frames 10 --input in.wav --png in.wav --size 8x8 gain.velbrin out.wav",
      "editor --state gain.velbrin --screenshot soft.velbrin",
      "editor --state gain.velbrin --screenshot /dev/stdout >>gain.velbrin",
      "render --seconds 0.05 --input in.wav --input in2.wav song.lua in.wav",
      "host --frames 10 --input in.wav --input in2.wav gain.velbrin in.wav",
      "editor --state gain.velbrin --state other.velbrin --screenshot gain.velbrin",
      "lua --resources res --gl 8x8 --png res/init.luajit picture.lua",
      "host --resources res --resources \"$BUNDLE/resources\" --frames 10 gain.velbrin "
      "res-link/takes/in.wav",
      "host --frames 10 --save \"$XDG_CONFIG_HOME/velbrin/settings\" gain.velbrin out.wav",
  };
  ASSERT_TRUE(fs::create_directory("sub"));
  for (const char* command : cases) {
    SCOPED_TRACE(command);
    ChildResult r = Shell(command);
    EXPECT_TRUE(r.Exited(2)) << r.status << r.err;
    EXPECT_NE(r.err.find("is an input file"), std::string::npos) << r.err;
    std::map<std::string, std::string> after = files();
    after.erase("sub");
    EXPECT_EQ(after, before);
  }
  ChildResult r = Shell("host --frames 10 --midi /dev/null --save /dev/null gain.velbrin out.wav");
  EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
}

// A write past the file-size limit (ulimit -f) is an error like a full
// disk: the program says so, exits 1, and leaves every output as it was and
// nothing beside it, where the limit's signal used to end it on the spot.
// Standard error is a pipe, which the limit does not bound.
TEST_F(Programs, AFileSizeLimitIsAnErrorLikeAFullDisk) {
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("osc.lua", kOscScript);
  WriteFileBytes("picture.lua", "globalRenderer:Clear(Color(0, 0, 1))\n");
  const char* cases[] = {
      "host --seconds 1 gain.velbrin take.wav",
      "render --seconds 1 osc.lua take.wav",
      "LP_NUM_THREADS=0 lua --gl 64x64 --png take.png picture.lua",
  };
  for (const char* command : cases) {
    SCOPED_TRACE(command);
    WriteFileBytes("take.wav", "an earlier take");
    WriteFileBytes("take.png", "an earlier picture");
    WriteFileBytes("take.velbrin", "an earlier save");
    const std::map<std::string, std::string> before = Folder();
    // The picture is small enough to need a limit of nothing.
    const std::string limit = std::string(command).find("png") != std::string::npos ? "0" : "1";
    ChildResult r = Shell("set -o pipefail; (ulimit -f " + limit + "; " + command + " >/dev/null) 2>&1 | cat >&2");
    EXPECT_TRUE(r.Exited(1)) << r.status << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(Folder(), before);
  }
}

// An output written through (/dev/stdout here) waits whole in a temporary
// file in $TMPDIR. Where that names a folder that is not there, or one on
// a full file system, the program says so of that folder, exits 1 and
// writes nothing; so does velbrin-lua when it cannot make its --temp-dir
// folder there. The full file system is a small one mounted for the run,
// which needs root and `unshare -m`: without them that part is skipped.
TEST_F(Programs, ATemporaryFolderThatFailsIsNamed) {
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("osc.lua", kOscScript);
  WriteFileBytes("picture.lua", "globalRenderer:Clear(Color(0, 0, 1))\n");
  WriteFileBytes("empty.lua", "");
  const std::string log = "the log\n";
  const std::string host = "\"$HOST\" --resources \"$BUNDLE/resources\" ";
  struct Case {
    std::string command;
    const char* program;
    bool output;  // writes /dev/stdout; else makes a --temp-dir folder
  } cases[] = {
      {"\"$RENDER\" --frames 100 osc.lua /dev/stdout", "velbrin-render", true},
      // The header is written, the sound is not.
      {"\"$RENDER\" --frames 20000 osc.lua /dev/stdout", "velbrin-render", true},
      {host + "--frames 20000 gain.velbrin /dev/stdout", "velbrin-host", true},
      {host + "--frames 10 --save /dev/stdout gain.velbrin take.wav", "velbrin-host", true},
      {"LP_NUM_THREADS=0 " + host + "--frames 10 --png /dev/stdout --size 8x8 gain.velbrin take.wav",
       "velbrin-host", true},
      {"LP_NUM_THREADS=0 \"$LUA\" --gl 8x8 --png /dev/stdout picture.lua", "velbrin-lua", true},
      {"\"$LUA\" --temp-dir empty.lua", "velbrin-lua", false},
  };
  const std::string missing = fs::absolute("missing").string(), full = fs::absolute("full").string();
  ASSERT_TRUE(fs::create_directory(full));
  const bool canMount =
      geteuid() == 0 && Shell("unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs full'").Exited(0);
  if (!canMount) std::cout << "The full file system is skipped: mounting one needs root and `unshare -m`.\n";
  for (const Case& c : cases) {
    for (const bool isFull : {false, true}) {
      SCOPED_TRACE(c.command + (isFull ? ", a full file system" : ", a folder not there"));
      // A folder on a full file system can still be made.
      if (isFull && (!canMount || !c.output)) continue;
      WriteFileBytes("log.txt", log);
      const std::map<std::string, std::string> before = Folder();
      // The file system full but for a header, or full.
      const std::string fill = c.command.find("20000") != std::string::npos
                                   ? "true"
                                   : "head -c 4096 /dev/zero >full/fill 2>/dev/null";
      const std::string run = "TMPDIR='" + (isFull ? full : missing) + "' " + c.command + " >>log.txt";
      const ChildResult r = Shell(isFull ? "unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs full && " +
                                               fill + "; exec env " + run + "'"
                                         : run);
      EXPECT_TRUE(r.Exited(1)) << r.status << r.err;
      std::string said = std::string(c.program) + ": ";
      if (!c.output)
        said += "cannot create a temporary folder in '" + missing + "': No such file or directory\n";
      else if (!isFull)
        said += "cannot write '/dev/stdout': cannot create a temporary file in '" + missing +
                "': No such file or directory\n";
      else
        said += "cannot write '/dev/stdout': cannot write a temporary file in '" + full + "': ";
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      if (isFull) {
        EXPECT_NE(r.err.find("No space left on device", r.err.find(said)), std::string::npos) << r.err;
      }
      EXPECT_EQ(Folder(), before);
      EXPECT_FALSE(fs::exists(missing));
    }
  }
}

// A program started with the ending signals at their defaults (as a shell
// starts it in the foreground), its standard output and error in files,
// leading a process group of its own: what it starts goes with it when it
// is killed.
struct Started {
  pid_t pid = -1;
  bool Start(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    pid = fork();
    if (pid > 0) {
      setpgid(pid, pid);
      started_children::Note(pid);
    }
    if (pid == 0) {
      setpgid(0, 0);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      const int in = open("/dev/null", O_RDONLY), to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(to, 1);
      dup2(to, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return pid > 0;
  }
  // Waits until `ready` holds (up to 60 s, checked every 10 ms); false when
  // the program ended first or it never held.
  bool WaitUntil(const std::function<bool()>& ready) {
    for (int i = 0; i < 6000; ++i) {
      if (ready()) return true;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        started_children::Forget(pid);
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }
  // Waits for its end, at most `limit` (then it is killed and counts as
  // not ended); its wait status, or -1.
  int EndsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      usleep(1000);
    }
    if (pid < 0) return -1;
    started_children::Forget(pid);
    pid = -1;
    return status;
  }
  // The signal that ended it within a minute, or -1 when it exited (or
  // did not end).
  int EndedBy() {
    const int status = EndsWithin(std::chrono::seconds(60));
    return status != -1 && WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  ~Started() {
    if (pid > 0) {
      if (getpgid(pid) == pid) kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      started_children::Forget(pid);
    }
  }
};

// The editor transcript the process has open ("Transcript.lua.XXXXXX"), by
// its path; empty when it has none.
std::string OpenTranscript(pid_t pid) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && fs::path(target).filename().string().rfind("Transcript.lua.", 0) == 0) return target;
  }
  return "";
}

bool HasTemporary(const std::string& folder = ".") {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".velbrin-", 0) == 0) return true;
  return false;
}

// SIGINT, SIGTERM or SIGHUP end a program at any point as the shell
// expects (by the signal), leaving no temporary and every output as it
// was: while it waits for the reader of a named pipe with its sound written
// beside the output, while a reader holds its output without reading, and
// while a script runs in a temporary folder of its own.
TEST_F(Programs, AnEndingSignalLeavesEveryOutputAsItWas) {
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("spin.lua", "local f = io.open(arg[1], 'w')\n"
                             "f:write(io.popen('pwd'):read('*l')) f:close()\n"
                             "while true do end\n");
  ASSERT_EQ(mkfifo("nobody-reads", 0600), 0);
  ASSERT_EQ(mkfifo("held", 0600), 0);
  const std::string host = VELBRIN_HOST_PROGRAM, resources = std::string(VELBRIN_TEST_BUNDLE) + "/resources";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    WriteFileBytes("take.wav", "an earlier take");
    WriteFileBytes("take.velbrin", "an earlier save");
    const std::map<std::string, std::string> before = Folder();
    {
      // Waiting for the save's reader, the sound whole beside take.wav.
      Started p;
      ASSERT_TRUE(p.Start({host, "--resources", resources, "--frames", "100", "--save",
                           "nobody-reads", "gain.velbrin", "take.wav"}));
      // The editor's transcript, in the log folder.
      std::string transcript;
      ASSERT_TRUE(p.WaitUntil([&] {
        transcript = OpenTranscript(p.pid);
        return HasTemporary() && !transcript.empty();
      }));
      kill(p.pid, signal);
      EXPECT_EQ(p.EndedBy(), signal);
      EXPECT_EQ(Folder(), before);
      EXPECT_FALSE(fs::exists(transcript)) << transcript;
    }
    {
      // The sound copied into a pipe whose reader holds it without reading.
      const int reader = open("held", O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      Started p;
      ASSERT_TRUE(p.Start({host, "--resources", resources, "--seconds", "1", "--save",
                           "take.velbrin", "gain.velbrin", "held"}));
      ASSERT_TRUE(p.WaitUntil([&] {
        int queued = 0;
        return ioctl(reader, FIONREAD, &queued) == 0 && queued >= 65536;
      }));
      kill(p.pid, signal);
      EXPECT_EQ(p.EndedBy(), signal);
      close(reader);
      EXPECT_EQ(Folder(), before);
    }
    {
      // A script running in a temporary folder of its own.
      const std::string where = fs::absolute("where").string();
      Started p;
      ASSERT_TRUE(p.Start({VELBRIN_LUA_PROGRAM, "--temp-dir", "spin.lua", where}));
      ASSERT_TRUE(p.WaitUntil([&] { return FileBytes(where).size() > 1; }));
      const std::string folder = FileBytes(where);
      EXPECT_TRUE(fs::is_directory(folder)) << folder;
      kill(p.pid, signal);
      EXPECT_EQ(p.EndedBy(), signal);
      EXPECT_FALSE(fs::exists(folder)) << folder;
      fs::remove(where);
    }
  }
}

// The command run without the powers to override a file's mode when the
// test runs as root, so that a read-only folder is read-only to it.
std::vector<std::string> Unprivileged(std::vector<std::string> command) {
  if (geteuid() != 0) return command;
  command.insert(command.begin(), kWithoutOverride.begin(), kWithoutOverride.end());
  return command;
}

// An ending signal ends velbrin-lua, whose script spins without end,
// whatever its --temp-dir folder holds: each entry is tried once, what
// cannot be removed (the files of a read-only folder, as `cp -r` or `tar x`
// of read-only files leave them) is left, and standard error names the
// folder that holds it. A normal end removes what `rm -r` removes, however
// deep, and says the same of what is left. Either way a writable folder
// inside a read-only one is emptied, and an empty folder goes whatever its
// mode, one that cannot be read or entered too, and the folder itself
// (`rm -r` removes them). The folder is made in $TMPDIR.
TEST_F(Programs, AnEndingSignalEndsTheScriptWhateverItsFolderHolds) {
  SharedFolder shared;
  ASSERT_FALSE(shared.path.empty());
  const std::string script = shared.path + "/make.lua", tmp = shared.path + "/tmp";
  ASSERT_TRUE(fs::create_directory(tmp));
  WriteFileBytes(script, "os.execute(arg[1])\n"
                         "local f = io.open(arg[2], 'w')\n"
                         "f:write(io.popen('pwd'):read('*l')) f:close()\n"
                         "if arg[3] == 'spin' then while true do end end\n");
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);
  auto chain = [](int levels) {
    std::string path = ".";
    for (int i = 0; i < levels; ++i) path += "/d";
    return "mkdir -p " + path + " && touch " + path + "/f";
  };
  // Twenty folders, each with a file, beside what the case makes.
  const std::string beside = "for i in $(seq 20); do mkdir s$i && touch s$i/f; done";
  struct Case {
    std::string what;
    std::string make;
    bool left;          // something must be left
    bool goneAtEnd;     // a normal end must remove everything
    bool goneBySignal;  // so must an ending signal
    std::string gone;   // must be gone either way
  } cases[] = {
      {"a read-only folder two levels down", "mkdir -p a/b/c && touch a/b/c/f && chmod 555 a/b/c", true,
       false, false, ""},
      {"a read-only folder of 2000 files", "mkdir d && (cd d && seq 2000 | xargs touch) && chmod 555 d", true,
       false, false, ""},
      {"a writable folder in a read-only one", "mkdir -p a/b && touch a/b/f1 a/b/f2 a/b/f3 && chmod 555 a",
       true, false, false, "a/b/f2"},
      {"a chain of 70 folders", chain(70), false, true, false, ""},
      {"a chain of 400 folders", chain(400), false, true, false, ""},
      {"a chain of 600 folders", chain(600), false, true, false, ""},
      {"empty folders that cannot be read", "mkdir -p a b c d/e && chmod 000 a d/e && chmod 100 b && chmod 300 c",
       false, true, true, ""},
      {"the folder itself, emptied and unreadable", "chmod 000 .", false, true, true, ""},
      {"the folder itself, emptied and unreadable but writable", "chmod 300 .", false, true, true, ""},
      {"a folder that cannot be read, with a file", "mkdir a && touch a/f && chmod 000 a && " + beside, true,
       false, false, "s7"},
      {"a folder that can be read but not entered", "mkdir -p a/b && touch a/f && chmod 400 a && " + beside,
       true, false, false, "s7"},
  };
  for (const Case& c : cases) {
    for (const bool signalled : {true, false}) {
      SCOPED_TRACE(c.what + (signalled ? ", ended by SIGTERM" : ", a normal end"));
      const std::string where = shared.path + "/where", said = fs::absolute("said.txt").string();
      fs::remove(where);
      Started p;
      ASSERT_TRUE(p.Start(Unprivileged({"/usr/bin/env", "TMPDIR=" + tmp, VELBRIN_LUA_PROGRAM, "--temp-dir",
                                        script, c.make, where, signalled ? "spin" : "end"}),
                          said));
      ASSERT_TRUE(p.WaitUntil([&] { return FileBytes(where).size() > 1; })) << FileBytes(said);
      const std::string folder = FileBytes(where);
      EXPECT_EQ(folder.rfind(tmp + "/velbrin-lua-", 0), 0u) << folder;
      int status;
      if (signalled) {
        // The script never returns: only the signal's end ends the program,
        // a minute at most (else it is killed).
        kill(p.pid, SIGTERM);
        status = p.EndsWithin(std::chrono::seconds(60));
        ASSERT_NE(status, -1) << "it did not end by itself; " << FileBytes(said);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      } else {
        status = p.EndsWithin(std::chrono::seconds(60));
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      const std::string named = "velbrin-lua: left the folder " + folder + ": not everything in it could be removed\n";
      if (c.left) {
        EXPECT_TRUE(fs::exists(folder)) << folder;
      }
      if (signalled ? c.goneBySignal : c.goneAtEnd) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
      }
      if (!c.gone.empty()) {
        EXPECT_FALSE(fs::exists(folder + "/" + c.gone)) << c.gone;
      }
      // What a folder beside the case held goes, whatever it met first.
      if (c.make.find(beside) != std::string::npos) {
        for (int i = 1; i <= 20; ++i) EXPECT_FALSE(fs::exists(folder + "/s" + std::to_string(i))) << i;
      }
      if (fs::exists(folder)) {
        EXPECT_NE(FileBytes(said).find(named), std::string::npos) << FileBytes(said);
        RemoveAllOf(folder);
      } else {
        EXPECT_EQ(FileBytes(said).find("left the folder"), std::string::npos) << FileBytes(said);
      }
    }
  }
}

// However many transcripts a script's editors hold (each editor writes
// one), an ending signal removes every one of them, as a normal end does.
TEST_F(Programs, AnEndingSignalRemovesEveryTranscriptHoweverMany) {
  fs::create_directory("logs");
  WriteFileBytes("editors.lua", "local editors = {}\n"
                                "for i = 1, 20 do editors[i] = NewNativeEditor() end\n"
                                "io.open('ready', 'w'):close()\n"
                                "while true do end\n");
  Started p;
  ASSERT_TRUE(p.Start({VELBRIN_LUA_PROGRAM, "--log-dir", "logs", "editors.lua"}, fs::absolute("said.txt")));
  ASSERT_TRUE(p.WaitUntil([] { return fs::exists("ready"); })) << FileBytes("said.txt");
  auto transcripts = [] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("logs"))
      n += entry.path().filename().string().rfind("Transcript.lua.", 0) == 0;
    return n;
  };
  EXPECT_EQ(transcripts(), 20);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.EndedBy(), SIGTERM);
  EXPECT_EQ(transcripts(), 0);
}

// However a script ends, its editors' transcripts go with it: at its
// normal end, at an error, and at os.exit, which runs no destructor,
// whatever it is given (the state closed first or not). A file there that
// the program did not make stays (one named as a transcript, from a run
// still going).
TEST_F(Programs, EveryEndOfAScriptRemovesItsTranscripts) {
  fs::create_directory("logs");
  WriteFileBytes("logs/Transcript.lua.Others", "another run's");
  struct Case {
    const char* end;
    int code;
  } cases[] = {
      {"", 0},
      {"error('no')", 1},
      {"os.exit(0)", 0},
      {"os.exit(3)", 3},
      {"os.exit(false)", 1},
      {"os.exit(0, true)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    WriteFileBytes("end.lua", std::string("local editors, made = {}, 0\n"
                                          "for i = 1, 5 do editors[i] = NewNativeEditor() end\n"
                                          "for _, e in ipairs(editors) do\n"
                                          "  if io.open(e:GetTranscriptPath()) then made = made + 1 end\n"
                                          "end\n"
                                          "print(made)\n") +
                                  c.end + "\n");
    // os.exit leaves what the script holds unfreed, as any exit does: the
    // sanitized build's leak checker is not asked.
    const ChildResult r = RunProgram("/usr/bin/env", {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                                      VELBRIN_LUA_PROGRAM, "--log-dir", "logs", "end.lua"});
    EXPECT_TRUE(r.Exited(c.code)) << r.status << r.err;
    EXPECT_EQ(r.out, "5\n");
    EXPECT_EQ(Folder("logs"), (std::map<std::string, std::string>{{"Transcript.lua.Others", "another run's"}}));
  }
}

// The job the session's leader (AtATerminal's) started, while it is not
// reaped: its number, and its group's, stand for it. Ended (SIGTERM), the
// leader ends the job's group (asked, then made after four seconds, within
// the time the ending signals' handler gives it) and exits: with 0 where
// the job ended as it was asked (or there was none), 1 where it was made.
volatile sig_atomic_t gLeadersJob = 0;

void LeaderEndsItsJob(int) {
  const pid_t job = gLeadersJob;
  bool asked = true;
  if (job > 0) {
    kill(-job, SIGTERM);
    const timespec pause{0, 20 * 1000 * 1000};
    asked = false;
    for (int waited = 0; waited < 4000 && !asked; waited += 20) {
      siginfo_t ended{};
      asked = waitid(P_PID, job, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == job;
      if (!asked) nanosleep(&pause, nullptr);
    }
    kill(-job, SIGKILL);
  }
  _exit(asked ? 0 : 1);
}

// A program started at a terminal of its own as a shell with job control
// starts a foreground job: the session's leader (standing for the shell)
// holds the terminal, and the program leads the foreground process group,
// so that a key typed at the terminal (Ctrl+C) signals it and what it
// started. Its standard output and error go to a file; it cannot dump
// core. Only the leader is this process's child, and only it is noted for
// the ending signals' handler: the leader reaps the program, and ends it
// when it is ended itself (LeaderEndsItsJob).
struct AtATerminal {
  int master = -1;
  pid_t leader = -1;  // the session's leader
  pid_t pid = -1;     // the program
  int report = -1;    // the leader's word: the program's number, then its wait status

  bool Start(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    leader = forkpty(&master, nullptr, nullptr, nullptr);
    if (leader == 0) {
      // The leader: a new session, the terminal its controlling one. SIGTERM
      // waits until the job's number is known.
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      sigprocmask(SIG_BLOCK, &term, nullptr);
      struct sigaction endsJob {};
      endsJob.sa_handler = &LeaderEndsItsJob;
      sigaction(SIGTERM, &endsJob, nullptr);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTTOU}) signal(s, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        const rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // In the foreground before it runs.
        for (int i = 0; i < 5000 && tcgetpgrp(0) != getpid(); ++i) usleep(1000);
        const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(to, 1);
        dup2(to, 2);
        execv(args[0], args.data());
        _exit(127);
      }
      setpgid(job, job);
      gLeadersJob = job;
      sigprocmask(SIG_UNBLOCK, &term, nullptr);
      tcsetpgrp(0, job);
      (void)!write(ends[1], &job, sizeof job);
      // Its end seen without reaping it; then reaped with SIGTERM held, so
      // that the job's number is given up at once.
      siginfo_t ended{};
      while (waitid(P_PID, job, &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      sigprocmask(SIG_BLOCK, &term, nullptr);
      int status = -1;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      gLeadersJob = 0;
      sigprocmask(SIG_UNBLOCK, &term, nullptr);
      (void)!write(ends[1], &status, sizeof status);
      // The shell stays, holding the terminal, until the test ends it.
      for (;;) pause();
    }
    close(ends[1]);
    report = ends[0];
    if (leader < 0) return false;
    started_children::Note(leader);
    return Read(&pid, std::chrono::seconds(10)) && pid > 0;
  }
  // Types a key that sends a signal (Ctrl+C, Ctrl+\\) at the terminal;
  // whether the terminal has sent it: it echoes the key (as ^C) once it
  // has, a minute at most.
  bool Type(char key) {
    if (write(master, &key, 1) != 1) return false;
    const std::string echo = {'^', char(key + 0x40)};
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (seen.find(echo) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd ready{master, POLLIN, 0};
      if (left <= 0 || poll(&ready, 1, int(left)) != 1) return false;
      char bytes[64];
      const ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) return false;
      seen.append(bytes, size_t(n));
    }
    return true;
  }
  // Waits for the program's end, at most `limit`; its wait status, or -1.
  int EndsWithin(std::chrono::milliseconds limit) {
    int status = -1;
    return Read(&status, limit) ? status : -1;
  }
  // Whether anything the program started still runs (its group has a
  // member).
  bool GroupRuns() const { return kill(-pid, 0) == 0 || errno != ESRCH; }
  // The leader is asked to end, which ends the program where it runs (and
  // its group), as the ending signals' handler asks it.
  ~AtATerminal() {
    if (leader > 0) {
      kill(leader, SIGTERM);
      int status = 0;
      WaitForChild(leader, &status, std::chrono::seconds(10));
    }
    if (report >= 0) close(report);
    if (master >= 0) close(master);
  }

private:
  template <typename T>
  bool Read(T* value, std::chrono::milliseconds limit) {
    pollfd ready{report, POLLIN, 0};
    if (poll(&ready, 1, int(limit.count())) != 1) return false;
    return read(report, value, sizeof *value) == ssize_t(sizeof *value);
  }
};

// Waits until the program's main thread waits in a call of the kernel's
// that a script waits in (reading, opening a named pipe, waiting for a
// command), a minute at most; whether it does.
bool WaitsInACall(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(path);
    long number = -1;  // "running" is none
    if (in >> number && (number == SYS_read || number == SYS_openat || number == SYS_wait4 || number == SYS_waitid))
      return true;
    usleep(10000);
  }
  return false;
}

// A command that runs until the test lets it go (the file "release").
constexpr char kHeld[] = "until [ -e release ]; do sleep 0.05; done";

// The session's leader is noted for the ending signals' handler, and the
// program it started is not: that one is the leader's to reap, and its
// number may stand for another process by the time the handler runs. Ended
// as the handler ends it, the leader ends the program and its group first:
// here one that the terminal's hangup, as the leader goes, does not end.
TEST_F(Programs, AProgramAtATerminalIsEndedThroughTheSessionsLeader) {
  AtATerminal p;
  ASSERT_TRUE(p.Start({"/bin/bash", "-c", "trap '' HUP; sleep 300 & touch running; wait"},
                      fs::absolute("said.txt").string()));
  for (int i = 0; i < 6000 && !fs::exists("running"); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists("running")) << FileBytes("said.txt");
  auto noted = [](pid_t pid) {
    for (const std::atomic<pid_t>& slot : started_children::gNoted)
      if (slot.load() == pid) return true;
    return false;
  };
  EXPECT_TRUE(noted(p.leader));
  EXPECT_FALSE(noted(p.pid));
  kill(p.leader, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitForChild(p.leader, &status, std::chrono::seconds(60)));
  p.leader = -1;
  // The program ended as it was asked: the leader did not wait out its
  // grace.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the leader had to make the program end; "
                                                             << status;
  // What the leader left is reaped by whoever adopted it.
  for (int i = 0; i < 500 && p.GroupRuns(); ++i) usleep(10000);
  EXPECT_FALSE(p.GroupRuns()) << "the program outlived the session's leader";
  if (p.GroupRuns()) kill(-p.pid, SIGKILL);
}

// A command a script runs (os.execute) is waited for as a shell waits for
// a foreground job, at a terminal: Ctrl+C ends the program only once the
// command returns, never leaving it running. A command that Ctrl+C ended
// too ends the program then (one Ctrl+C ends a loop of commands at once,
// as does a SIGINT sent to the whole group); one that took it and went on
// lets the script go on, as a shell script would. A SIGINT sent to the
// program alone, which the command never saw, ends it when the command
// returns. SIGQUIT (Ctrl+\) is ignored by the program while a command
// runs, as system() ignores it. A command started with a pipe (io.popen)
// that the Ctrl+C did not end is waited for too, our end of its pipe
// closed first (one that reads to its end then ends), while one that the
// Ctrl+C ended does not hold the program; SIGTERM still ends it at once
// meanwhile. os.execute and io.popen answer as before.
TEST_F(Programs, CtrlCWaitsForTheCommandAScriptRuns) {
  WriteFileBytes("answers.lua", "print(os.execute('exit 3'), os.execute('true'), os.execute())\n");
  ChildResult r = RunProgram(VELBRIN_LUA_PROGRAM, {"answers.lua"});
  EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
  EXPECT_EQ(r.out, "768\t0\t1\n");
  WriteFileBytes("piped.lua",
                 "local f = io.popen('exit 3')\n"
                 "print(io.popen('echo hi'):read('*l'), io.type(f), f:close(), io.type(f))\n"
                 "io.output(io.popen('cat > written', 'w')) io.write('to cat')\n"
                 "print(io.close(), io.open('written'):read('*a'))\n"
                 "print(io.popen('true', 'rw'))\n"
                 "print(io.popen('no-such-command 2>/dev/null'):close())\n"
                 "io.popen('sleep 0.2; touch collected') collectgarbage()\n"
                 "print(io.open('collected') ~= nil)\n");
  r = RunProgram(VELBRIN_LUA_PROGRAM, {"piped.lua"});
  EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
  EXPECT_EQ(r.out, "hi\tfile\ttrue\tclosed file\ntrue\tto cat\nnil\ttrue: Invalid argument\t22\ntrue\ntrue\n");
  // Each command holds on past the minute the program is given to end; or
  // until the test lets it go, once the program has its signal.
  const std::string loop = "for i = 1, 5 do os.execute('touch running; sleep 120') end\n";
  const std::string wentOn = "io.open('went-on', 'w'):close()\n";
  const std::string held = kHeld;
  enum Send { kCtrlC, kCtrlBackslash, kIntToProgram, kIntToGroup, kQuitToProgram, kCtrlCThenTermToProgram };
  struct Case {
    const char* what;
    std::string script;
    Send send;
    int endedBy;                     // the signal that ends the program, or 0 for exit 0
    bool atOnce;                     // at the signal: what it waits on would hold past its minute
    std::vector<std::string> there;  // files the script or command made before the end
    std::vector<std::string> notThere;
    bool runsOn = false;  // what it started may run on after it (SIGTERM waits for nothing)
    bool waits = true;    // the script waits for the command (else it runs on in Lua)
  } cases[] = {
      {"Ctrl+C during a loop of commands", loop, kCtrlC, SIGINT, true, {}, {}},
      {"SIGINT to the group during a loop of commands", loop, kIntToGroup, SIGINT, true, {}, {}},
      {"Ctrl+C that the command takes",
       "os.execute(\"trap 'echo got-INT' INT; (" + held + ") & touch running; wait; wait; \"\n"
       "           .. \"echo finished >marker\")\n" + wentOn,
       kCtrlC, 0, false, {"marker", "went-on"}, {}},
      {"SIGINT to the program alone",
       "os.execute('touch running; " + held + "; touch done')\n" + wentOn, kIntToProgram, SIGINT, false,
       {"done"}, {"went-on"}},
      {"Ctrl+\\ that the command takes",
       "os.execute(\"trap 'touch got-quit' QUIT; (" + held + ") & touch running; wait; wait; touch done\")\n" +
           wentOn,
       kCtrlBackslash, 0, false, {"got-quit", "done", "went-on"}, {}},
      {"SIGQUIT to the program alone",
       "os.execute('touch running; " + held + "; touch done')\n" + wentOn, kQuitToProgram, 0, false,
       {"done", "went-on"}, {}},
      {"Ctrl+C while a piped command that ignores it runs",
       "io.popen(\"trap '' INT; touch running; " + held + "; echo finished >marker\"):read('*a')\n" + wentOn,
       kCtrlC, SIGINT, false, {"marker"}, {"went-on"}},
      {"Ctrl+C that ends a piped command", "io.popen('touch running; sleep 120'):read('*a')\n" + wentOn,
       kCtrlC, SIGINT, true, {}, {"went-on"}},
      {"Ctrl+C while a piped command reads to its end",
       "local f = io.popen(\"trap '' INT; touch running; cat >out; sleep 1; echo done >marker\", 'w')\n"
       "f:write('written') f:flush()\n"
       "while true do end\n",
       kCtrlC, SIGINT, false, {"marker"}, {}, false, false},
      {"SIGTERM while Ctrl+C waits for a piped command",
       "io.popen(\"trap '' INT; touch running; sleep 120; echo finished >marker\"):read('*a')\n",
       kCtrlCThenTermToProgram, SIGTERM, true, {}, {"marker"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : {"running", "release", "marker", "went-on", "done", "got-quit"}) fs::remove(file);
    WriteFileBytes("script.lua", c.script);
    const std::string said = fs::absolute("said.txt").string();
    AtATerminal p;
    ASSERT_TRUE(p.Start({VELBRIN_LUA_PROGRAM, "script.lua"}, said));
    for (int i = 0; i < 6000 && !fs::exists("running"); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists("running")) << FileBytes(said);
    // The command under way, the script waiting for it.
    if (c.waits) ASSERT_TRUE(WaitsInACall(p.pid)) << FileBytes(said);
    switch (c.send) {
      case kCtrlC: ASSERT_TRUE(p.Type('\x03')); break;
      case kCtrlBackslash: ASSERT_TRUE(p.Type('\x1c')); break;
      case kIntToProgram: kill(p.pid, SIGINT); break;
      case kIntToGroup: kill(-p.pid, SIGINT); break;
      case kQuitToProgram: kill(p.pid, SIGQUIT); break;
      case kCtrlCThenTermToProgram:
        ASSERT_TRUE(p.Type('\x03'));
        kill(p.pid, SIGTERM);
        break;
    }
    // The signal is sent: the command held goes on.
    WriteFileBytes("release", "");
    const int status = p.EndsWithin(std::chrono::seconds(60));
    // What the command made by now, and whether any of it still runs.
    std::map<std::string, bool> made;
    for (const std::string& file : c.there) made[file] = fs::exists(file);
    for (const std::string& file : c.notThere) made[file] = fs::exists(file);
    const bool runs = p.GroupRuns();
    // A command held on is let go only now.
    if (runs) kill(-p.pid, SIGKILL);
    ASSERT_NE(status, -1) << (c.atOnce ? "it did not end by itself: it waited for what it should not; "
                                       : "it did not end; ")
                          << FileBytes(said);
    if (c.endedBy) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status << FileBytes(said);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << FileBytes(said);
    }
    for (const std::string& file : c.there) EXPECT_TRUE(made[file]) << file;
    for (const std::string& file : c.notThere) EXPECT_FALSE(made[file]) << file;
    if (!c.runsOn) {
      EXPECT_FALSE(runs) << "what the program started runs on after it";
    }
  }
}

// What a script wrote before a Ctrl+C or a SIGINT that ends the program
// while it waits (for a command, reading, or opening a named pipe) reaches
// its files, though the C library held it: what it printed and wrote to
// its output (a file here), to a file it opened, and to a command it
// started with a pipe (which takes no Ctrl+C), the command given it before
// the end of its input. So it is however the script waits: reading a
// piped command's output by any of the file's ways, closing its pipe,
// running a command, reading the terminal, opening a named pipe to read
// or to write; and in velbrin-render's script as in velbrin-lua's. The
// program still waits for a piped command that ignores the Ctrl+C, goes no
// further in the script and ends by SIGINT; where what it holds cannot be
// written out (its output a pipe nobody reads), it ends within a moment
// all the same.
TEST_F(Programs, WhatAScriptWroteBeforeCtrlCIsKept) {
  // The commands run until the test lets them go, once the program has
  // its signal.
  const std::string held = kHeld;
  const std::string command = "\"trap '' INT; touch running; " + held + "\"";
  const std::string makesRunning = "io.open('running', 'w'):close() ";
  struct Case {
    const char* what;
    std::string start, wait;
    bool ctrlC;  // else SIGINT to the program alone
    bool render = false;  // velbrin-render's script, else velbrin-lua's
  } cases[] = {
      {"Ctrl+C while reading a piped command", "io.popen(" + command + ")", "f:read('*a')", true},
      {"SIGINT while reading a piped command", "io.popen(" + command + ")", "f:read('*a')", false},
      {"Ctrl+C while reading its lines", "io.popen(" + command + ")", "for line in f:lines() do end", true},
      {"Ctrl+C while reading it as the input", "io.input(io.popen(" + command + "))", "io.read('*a')", true},
      {"Ctrl+C while reading the input's lines", "io.input(io.popen(" + command + "))",
       "for line in io.lines() do end", true},
      {"Ctrl+C while closing a piped command", "io.popen(" + command + ", 'w')", "f:close()", true},
      {"Ctrl+C that ends a command", "nil", "os.execute('touch running; " + held + "')", true},
      {"SIGINT while a command runs", "nil", "os.execute('touch running; " + held + "')", false},
      {"Ctrl+C while reading the terminal", "nil", makesRunning + "io.read('*l')", true},
      {"SIGINT while reading the terminal", "nil", makesRunning + "io.read('*l')", false},
      {"Ctrl+C while opening a named pipe to read", "nil", makesRunning + "io.open('waiting.fifo')", true},
      {"SIGINT while opening a named pipe to write", "nil", makesRunning + "io.open('waiting.fifo', 'w')", false},
      {"Ctrl+C while opening a named pipe's lines", "nil", makesRunning + "for line in io.lines('waiting.fifo') do end",
       true},
      {"Ctrl+C while velbrin-render's script reads the terminal", "nil", makesRunning + "io.read('*l')", true, true},
      {"SIGINT while velbrin-render's script runs a command", "nil", "os.execute('touch running; " + held + "')", false,
       true},
  };
  const std::string said = fs::absolute("said.txt").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file :
         {"running", "feeding", "release", "opened.txt", "piped.txt", "went-on", "waiting.fifo", "out.wav"})
      fs::remove(file);
    ASSERT_EQ(mkfifo("waiting.fifo", 0600), 0);
    // The command fed is started after the one waited for, whose start
    // writes out what the C library holds, as popen() does.
    WriteFileBytes("script.lua", "local f = " + c.start +
                                     "\nlocal piped = io.popen(\"trap '' INT; touch feeding; cat > piped.txt\", 'w')\n"
                                     "piped:write('to its command\\n')\n"
                                     "print('printed') io.write('written\\n')\n"
                                     "local opened = io.open('opened.txt', 'w') opened:write('to its file\\n')\n" +
                                     c.wait + "\nio.open('went-on', 'w'):close()\n");
    AtATerminal p;
    if (c.render) {
      ASSERT_TRUE(p.Start({VELBRIN_RENDER_PROGRAM, "--quiet", "--seconds", "1", "script.lua", "out.wav"}, said));
    } else {
      ASSERT_TRUE(p.Start({VELBRIN_LUA_PROGRAM, "script.lua"}, said));
    }
    // Both commands under way, past where they take no Ctrl+C, and the
    // script waiting.
    for (int i = 0; i < 6000 && !(fs::exists("running") && fs::exists("feeding")); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists("running") && fs::exists("feeding")) << FileBytes(said);
    ASSERT_TRUE(WaitsInACall(p.pid)) << FileBytes(said);
    if (c.ctrlC) ASSERT_TRUE(p.Type('\x03'));
    else kill(p.pid, SIGINT);
    WriteFileBytes("release", "");
    const int status = p.EndsWithin(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "it did not end; " << FileBytes(said);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << FileBytes(said);
    EXPECT_EQ(FileBytes(said), "printed\nwritten\n");
    EXPECT_EQ(FileBytes("opened.txt"), "to its file\n");
    EXPECT_EQ(FileBytes("piped.txt"), "to its command\n");
    EXPECT_FALSE(fs::exists("went-on"));
    EXPECT_FALSE(fs::exists("out.wav"));
  }
  fs::remove("waiting.fifo");

  // Its output a pipe that is full and that nobody reads.
  SCOPED_TRACE("its output a pipe nobody reads");
  fs::remove("running");
  ASSERT_EQ(mkfifo("said.fifo", 0600), 0);
  struct Reader {
    int fd = open("said.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ~Reader() {
      if (fd >= 0) close(fd);
    }
  } reader;
  ASSERT_GE(reader.fd, 0);
  const int full = fcntl(reader.fd, F_SETPIPE_SZ, 4096);
  ASSERT_GT(full, 0);
  WriteFileBytes("script.lua", "io.write(string.rep('x', " + std::to_string(full) +
                                   ")) io.flush() io.write('held')\n"
                                   "os.execute('touch running; sleep 120')\n");
  {
    AtATerminal p;
    ASSERT_TRUE(p.Start({VELBRIN_LUA_PROGRAM, "script.lua"}, fs::absolute("said.fifo").string()));
    for (int i = 0; i < 6000 && !fs::exists("running"); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists("running"));
    ASSERT_TRUE(WaitsInACall(p.pid));
    ASSERT_TRUE(p.Type('\x03'));
    // Nothing reads the pipe while the program ends, a minute at most.
    const int status = p.EndsWithin(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "it did not end by itself: it waited for its output's reader";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }
}

// io.popen reads, writes, buffers, closes and fails as the C library's
// popen() and the interpreter's files do, also where neither /proc nor /dev
// is mounted (a chroot, a minimal container, a build sandbox), and where
// no folder can be read: the same script answers the same there, in a
// mount namespace of its own whose /proc and /dev are empty, and in a
// root of its own with neither /proc nor /dev, whose root folder and
// working folder its user may not read (root without its power over
// files' modes), the system's folders and the program's read-only in it.
// Making those needs root; each goes with the program.
TEST_F(Programs, PipedCommandsRunWhereNoProcIsMounted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount over /proc and to change the root in a namespace of its own";
  const std::string script =
      "local f = io.popen('printf \"12 line\\\\nrest\\\\n\"')\n"
      "print(f:read('*n'), f:read('*l'), f:read(2), f:read('*a'), f:read('*l'), f:seek())\n"
      "print(f:close(), io.type(f), pcall(f.read, f))\n"
      "local w = io.popen('cat > written', 'we')\n"
      "print(w:setvbuf('full', 2), w:write('a', 1, '\\n'), w:flush(), w:write('b'), w:read())\n"
      "print(w:close(), io.open('written'):read('*a'))\n"
      "for line in io.popen('echo one; echo two', 're'):lines() do io.write(line, ';') end\n"
      "io.input(io.popen('echo input')) print(io.read('*l'), io.close(io.input()))\n"
      "io.output(io.popen('cat > output', 'w')) io.write('out')\n"
      "print(io.close(), io.open('output'):read('*a'))\n"
      "io.output(io.stdout)\n"
      "print(io.popen('exit 3'):close(), io.popen('kill -9 $$'):close())\n"
      "print(io.popen('true', 'rw')) print(io.popen('true', 'r+'))\n"
      "io.popen('sleep 0.1; touch collected') collectgarbage() collectgarbage()\n"
      "print(io.open('collected') ~= nil)\n";
  WriteFileBytes("piped.lua", script);
  const std::string expected =
      "12\t line\tre\tst\n\tnil\tnil\tIllegal seek\t29\n"
      "true\tclosed file\tfalse\tattempt to use a closed file\n"
      "true\ttrue\ttrue\ttrue\tnil\tBad file descriptor\t9\n"
      "true\ta1\nb\n"
      "one;two;input\ttrue\n"
      "true\tout\n"
      "true\ttrue\n"
      "nil\ttrue: Invalid argument\t22\nnil\ttrue: Invalid argument\t22\n"
      "true\n";
  enum Where { kAsItIs, kNoProcNorDev, kUnreadableRoot };
  struct Case {
    const char* what;
    Where where;
  } cases[] = {
      {"with /proc", kAsItIs},
      {"without /proc", kNoProcNorDev},
      {"in a root of its own that cannot be read, nor its working folder, without /dev/null", kUnreadableRoot},
  };
  fs::create_directory("root");
  const std::string root = fs::absolute("root").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : {"written", "output", "collected"}) fs::remove(file);
    const ChildResult r = RunInChild([&] {
      std::vector<std::string> args = {"piped.lua"};
      if (c.where != kAsItIs) {
        auto refuse = [](const std::string& what) {
          dprintf(2, "cannot %s: %s\n", what.c_str(), strerror(errno));
          _exit(125);
        };
        // A step root may always take: its failure is the case's own.
        auto fail = [](const std::string& what) {
          dprintf(2, "cannot %s: %s\n", what.c_str(), strerror(errno));
          _exit(124);
        };
        if (unshare(CLONE_NEWNS) != 0) refuse("make a mount namespace");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("keep mounts private");
        // The sanitized build's runtime reads two files of /proc, which are
        // there: its options from /proc/self/environ alone, and the main
        // thread's stack from /proc/self/maps, the program's own (its
        // number stays across exec), without which it takes what a Lua
        // error unwinds for stray writes. Its leak checker, which finds the
        // threads in /proc, is not asked there.
        auto makeProc = [&](const std::string& proc) {
          const std::string self = proc + "/self";
          const char options[] = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
          const int file = mkdir(self.c_str(), 0755) == 0
                               ? open((self + "/environ").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444)
                               : -1;
          if (file < 0 || write(file, options, sizeof options) != ssize_t(sizeof options))
            fail("write /proc/self/environ");
          close(file);
          const int maps = open((self + "/maps").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
          if (maps < 0) fail("make /proc/self/maps");
          close(maps);
          if (mount("/proc/self/maps", (self + "/maps").c_str(), nullptr, MS_BIND, nullptr) != 0)
            refuse("mount /proc/self/maps");
        };
        // The root the program sees: this one with /proc and /dev empty but
        // for those files, or a new one, where the folders named are there
        // as here.
        if (mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m") != 0) refuse("mount a folder");
        std::string working;
        if (c.where == kNoProcNorDev) {
          makeProc(root);
          if (mount("tmpfs", "/dev", "tmpfs", 0, "size=4k") != 0 ||
              mount(root.c_str(), "/proc", nullptr, MS_MOVE, nullptr) != 0)
            refuse("mount over /proc and /dev");
        } else {
          const std::string program = fs::path(VELBRIN_LUA_PROGRAM).parent_path().parent_path().string();
          for (const std::string& folder : {std::string("/usr"), std::string("/bin"), std::string("/lib"),
                                            std::string("/lib64"), std::string("/etc"), program,
                                            std::string(VELBRIN_RESOURCES_DIR)}) {
            std::error_code ec;
            const fs::path there = root + folder;
            if (fs::is_symlink(folder, ec)) {
              const fs::path target = fs::read_symlink(folder, ec);
              if (!ec) fs::create_symlink(target, there, ec);
              if (ec) fail("link " + folder + ": " + ec.message());
              continue;
            }
            if (!fs::is_directory(folder, ec)) continue;
            fs::create_directories(there, ec);
            if (ec) fail("make " + there.string() + ": " + ec.message());
            if (mount(folder.c_str(), there.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                mount(nullptr, there.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
              refuse("mount " + folder + " read-only in the new root");
          }
          if (mkdir((root + "/proc").c_str(), 0755) != 0) fail("make the new root's /proc");
          makeProc(root + "/proc");
          // The working folder, a name no folder above took.
          std::string work = root + "/here-XXXXXX";
          if (!mkdtemp(work.data())) fail("make the working folder");
          WriteFileBytes(work + "/piped.lua", script);
          if (chmod(work.c_str(), 0333) != 0 || chmod(root.c_str(), 0111) != 0)
            fail("make the new root's folders unreadable");
          working = work.substr(root.size());
          args = {"--resources", VELBRIN_RESOURCES_DIR, "piped.lua"};
        }
        if (c.where == kUnreadableRoot) {
          if (chroot(root.c_str()) != 0) refuse("enter the new root");
          if (chdir(working.c_str()) != 0) fail("enter the working folder");
          // Root without its power over files' modes, from here on and in
          // what it runs: the owner's bits hold for it as for any user.
          __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
          __user_cap_data_struct caps[2] = {};
          const uint32_t modes = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
          for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) refuse("give up the power over modes");
          if (syscall(SYS_capget, &header, caps) != 0) refuse("read the capabilities");
          caps[0].effective &= ~modes;
          caps[0].permitted &= ~modes;
          caps[0].inheritable &= ~modes;
          if (syscall(SYS_capset, &header, caps) != 0 ||
              prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
            refuse("give up the power over modes");
          // What the case is about holds, or the case is wrong.
          if (open("/", O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES ||
              open(".", O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES ||
              access("/dev/null", F_OK) == 0 || errno != ENOENT) {
            dprintf(2, "the root folder or the working folder can be read, or /dev/null is there\n");
            _exit(124);
          }
        }
      }
      ExecProgram(VELBRIN_LUA_PROGRAM, args);
    });
    if (r.Exited(125)) GTEST_SKIP() << "this machine refuses it even to root: " << r.err;
    EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

// With standard input and output one connected socket (as inetd, a
// service manager's socket activation or socat start a program), the
// script comes in through it and the picture goes out through it: writing
// into a socket replaces nothing, so the output is no input's.
TEST_F(Programs, APictureGoesOutThroughTheSocketItsScriptCameIn) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 0);
    dup2(ends[1], 1);
    setenv("LP_NUM_THREADS", "0", 1);
    execl(VELBRIN_LUA_PROGRAM, VELBRIN_LUA_PROGRAM, "--gl", "8x8", "--png", "/dev/stdout", "-",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  Started p;
  p.pid = pid;
  started_children::Note(pid);
  const std::string script = "globalRenderer:Clear(Color(0, 0, 1))\n";
  ASSERT_EQ(write(ends[0], script.data(), script.size()), ssize_t(script.size()));
  shutdown(ends[0], SHUT_WR);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd ready{ends[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) {
      if (std::chrono::steady_clock::now() > end) break;
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  close(ends[0]);
  const int status = p.EndsWithin(std::chrono::seconds(60));
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  WriteFileBytes("picture.png", got);
  ASSERT_EQ(got.rfind("\x89PNG\r\n", 0), 0u) << got;
  const Image picture("picture.png");
  EXPECT_EQ(picture.GetWidth(), 8);
  EXPECT_EQ(picture.GetHeight(), 8);
}

// velbrin-host run with its two outputs there already (the sound `take`),
// under the tracer; `act` is called at each stop of its main thread.
int HostUnderTracer(const std::string& name, const std::function<void(tracing::Tracee&, const tracing::Stop&)>& act,
                    std::string* said, const std::string& take = "take.wav") {
  tracing::Tracee host;
  const std::string out = fs::absolute("../" + name + "-said.txt").string();
  if (!host.Start({VELBRIN_HOST_PROGRAM, "--resources", std::string(VELBRIN_TEST_BUNDLE) + "/resources",
                   "--frames", "100", "--save", "mine.velbrin", "gain.velbrin", take},
                  out, std::chrono::seconds(120), {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}))
    return -1;
  for (;;) {
    const tracing::Stop stop = host.Next();
    if (stop.kind == tracing::Stop::kEnded) {
      *said = host.Output();
      fs::remove(out);
      return stop.status;
    }
    act(host, stop);
  }
}

// An ending signal that comes while the outputs are put in place, after
// the sound replaced the earlier take, waits until the outputs are back as
// they were: the program then ends by it, every file as it was.
TEST_F(Programs, AnEndingSignalWhileOutputsArePutInPlaceLeavesEveryOneAsItWas) {
  if (const std::string why = tracing::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("take.wav", "an earlier take");
  WriteFileBytes("mine.velbrin", "an earlier save");
  const std::map<std::string, std::string> before = Folder();
  bool sent = false;
  std::string said;
  const int status = HostUnderTracer("signal-while-moving", [&](tracing::Tracee& host, const tracing::Stop& stop) {
    if (sent || stop.kind != tracing::Stop::kExit || stop.call != SYS_renameat2 || stop.result != 0) return;
    host.Signal(SIGTERM);
    sent = true;
  }, &said);
  EXPECT_TRUE(sent) << said;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << said;
  EXPECT_EQ(Folder(), before);
}

// An ending signal that comes just before the copy into a pipe would wait
// for its reader (one that holds the pipe full without reading) is never
// lost: the wait gives up at once, the outputs are left as they were, and
// the program ends by the signal. The signal is sent as the program is
// about to write into the full pipe, and the write is held back until the
// signal's handler has run.
TEST_F(Programs, AnEndingSignalJustBeforeACopyWaitsIsNeverLost) {
  if (const std::string why = tracing::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("take.velbrin", "an earlier save");
  ASSERT_EQ(mkfifo("held", 0600), 0);
  const int reader = open("held", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::map<std::string, std::string> before = Folder();
  tracing::Tracee host;
  const std::string out = fs::absolute("../copy-waits-said.txt").string();
  ASSERT_TRUE(host.Start({VELBRIN_HOST_PROGRAM, "--resources", std::string(VELBRIN_TEST_BUNDLE) + "/resources",
                          "--seconds", "1", "--save", "take.velbrin", "gain.velbrin", "held"},
                         out, std::chrono::seconds(60), {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}));
  const std::string held = fs::absolute("held").string();
  bool signalled = false;
  for (;;) {
    const tracing::Stop stop = host.Next();
    if (stop.kind == tracing::Stop::kEnded) break;
    if (stop.kind != tracing::Stop::kEntry || stop.call != SYS_write) continue;
    std::error_code ec;
    const fs::path to = fs::read_symlink("/proc/" + std::to_string(host.Pid()) + "/fd/" + std::to_string(stop.args[0]), ec);
    int queued = 0;
    if (ec || to != held || ioctl(reader, FIONREAD, &queued) != 0 || queued < 65536) continue;
    host.SignalJustBefore(SIGTERM);
    signalled = true;
    break;
  }
  ASSERT_TRUE(signalled) << host.Output();
  const int status = host.Finish();
  close(reader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << host.Output();
  fs::remove(out);
  EXPECT_EQ(Folder(), before);
}

// When a later output cannot be put in place and the earlier one cannot be
// put back either (here every move after the first fails), the file it
// replaced is never removed: it is kept beside the output under a name of
// its own, with its own times, and the program says where. A later run in
// that folder, whose clean-up removes the temporaries runs left an hour
// ago, leaves it, however old the take was. Whatever the output's name: a
// name of 255 bytes, the most a name may have, is cut to leave room for
// what is added, at the start of a character (each "é" is two bytes).
TEST_F(Programs, AnEarlierFileThatCannotBePutBackIsKeptWhereTheProgramSays) {
  if (const std::string why = tracing::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  std::string longest = "takes", longestKept = "takes";
  for (int i = 0; i < 123; ++i) longest += "\xc3\xa9";
  for (int i = 0; i < 113; ++i) longestKept += "\xc3\xa9";
  longest += ".wav";
  ASSERT_EQ(longest.size(), 255u);
  // A name that is not UTF-8, of bytes that would each continue a
  // character: cut three bytes back at most, it keeps its head.
  const std::string continuing = std::string(251, '\x80') + ".wav";
  struct Case {
    std::string take;  // the output's name
    std::string kept;  // what its earlier file's name starts with
  } cases[] = {{"take.wav", "take.wav"}, {longest, longestKept}, {continuing, std::string(229, '\x80')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept.size());
    WriteFileBytes(c.take, "an earlier take");
    WriteFileBytes("mine.velbrin", "an earlier save");
    const time_t taken = time(nullptr) - 2 * 3600;
    const timespec twoHoursBack[2] = {{taken, 0}, {taken, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, c.take.c_str(), twoHoursBack, 0), 0);
    int moves = 0;
    bool failing = false;
    std::string said;
    const int status = HostUnderTracer("put-back-fails", [&](tracing::Tracee& host, const tracing::Stop& stop) {
      if (stop.call != SYS_renameat2) return;
      if (stop.kind == tracing::Stop::kEntry) {
        failing = moves++ > 0;
        if (failing) host.SkipCall();
      } else if (failing) {
        host.SetResult(-EIO);
      }
    }, &said, c.take);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << said;
    EXPECT_NE(said.find("velbrin-host: cannot write 'mine.velbrin': Input/output error"), std::string::npos) << said;
    std::map<std::string, std::string> after = Folder();
    std::string name;
    for (const auto& [file, bytes] : after)
      if (bytes == "an earlier take") name = file;
    ASSERT_NE(name, "") << "the earlier take is lost";
    EXPECT_EQ(name.rfind(c.kept + ".velbrin-earlier-", 0), 0u) << name;
    EXPECT_EQ(name.size(), c.kept.size() + std::string(".velbrin-earlier-XXXXXX").size()) << name;
    EXPECT_NE(said.find("velbrin-host: the earlier " + c.take + " could not be put back (Input/output error); "
                        "it is kept as ./" + name + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(after["mine.velbrin"], "an earlier save");
    EXPECT_EQ(after[c.take].rfind("RIFF", 0), 0u);
    after.erase(name);
    after.erase(c.take);
    after.erase("mine.velbrin");
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"gain.velbrin", GainDoc(0.25)}}));
    // The next run here.
    ASSERT_TRUE(Shell("host --frames 100 gain.velbrin next.wav").Exited(0));
    EXPECT_EQ(FileBytes(name), "an earlier take");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, taken);
    for (const std::string& file : {name, c.take, std::string("next.wav")}) fs::remove(file);
  }
}

}  // namespace
