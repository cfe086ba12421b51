// The programs as shell scripts, cron jobs and service wrappers run them:
// --help, what they print kept out of their outputs whatever descriptors
// they start with, named pipes read and written as other tools do, and a
// run that fails changing no file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

// A run that fails after it put one output in place takes it back: the
// sound written first is exchanged back when the save cannot be put in
// place, because the save's target is another user's file in a shared
// sticky folder, or a mount point. Both need root to arrange (a user to
// run as, a mount); without it the test is skipped, and so is the mount
// where no mount can be made.
TEST_F(Programs, AnOutputPutInPlaceIsTakenBackWhenALaterOneFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user and to mount";
  // A shared folder everyone reaches, like the system's temporary folder.
  char made[] = "/tmp/velbrin-shared-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string shared = made;
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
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
       "chown 65534:65534 take.wav && setpriv --reuid=65534 --regid=65534 --clear-groups -- " + host,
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
  fs::remove_all(shared);
}

// An output never lands on one of the program's own inputs, however either
// is spelt: the program refuses it before it reads or writes anything,
// exit 2, and every file stays as it was. Writing through a character
// device both name (/dev/null) replaces nothing and is not refused.
TEST_F(Programs, AnOutputNeverLandsOnAnInput) {
  WriteFileBytes("song.lua", kOscScript);
  WriteFileBytes("gain.velbrin", GainDoc(0.25));
  WriteFileBytes("notes.txt", "0 90 45 64\n");
  ASSERT_TRUE(Shell("render --frames 100 song.lua in.wav >/dev/null && ln song.lua hard.lua && "
                    "ln -s gain.velbrin soft.velbrin")
                  .Exited(0));
  const std::map<std::string, std::string> before = Folder();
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
  };
  ASSERT_TRUE(fs::create_directory("sub"));
  for (const char* command : cases) {
    SCOPED_TRACE(command);
    ChildResult r = Shell(command);
    EXPECT_TRUE(r.Exited(2)) << r.status << r.err;
    EXPECT_NE(r.err.find("is an input file"), std::string::npos) << r.err;
    std::map<std::string, std::string> after = Folder();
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

// A program started with the ending signals at their defaults (as a shell
// starts it in the foreground), its standard output and error in files.
struct Started {
  pid_t pid = -1;
  bool Start(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    pid = fork();
    if (pid == 0) {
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
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }
  // The signal that ended it, or -1 when it exited.
  int EndedBy() {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  ~Started() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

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
      ASSERT_TRUE(p.WaitUntil([] { return HasTemporary(); }));
      kill(p.pid, signal);
      EXPECT_EQ(p.EndedBy(), signal);
      EXPECT_EQ(Folder(), before);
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

}  // namespace
