// velbrin-lua: runs a Lua file, or standard input, in a state prepared the
// way the editor prepares its own.
//
//   velbrin-lua [--temp-dir] [--resources DIR] [--log-dir DIR] [--test-units]
//               [--gl WIDTHxHEIGHT [--png FILE]] [script | -] [args...]
//
// --temp-dir     run from a fresh temporary working directory (in $TMPDIR
//                when set, else /tmp), removed after as `rm -r` removes it;
//                one that cannot be made there is an error naming the
//                folder ("cannot create a temporary folder in '/scratch':
//                No such file or directory"), exit 1
// --resources    the resources folder (default: $VELBRIN_RESOURCES, else the
//                folder the build was configured with)
// --log-dir      the folder for editor transcripts (default /var/tmp)
// --test-units   register the component kit's test units, and give the
//                script GetTestUnitLog(node) (shell/TestUnits.h)
// --gl           a headless OpenGL context of WIDTH x HEIGHT pixels (each 1
//                to 16384), current while the script runs, with a GL
//                renderer over it published as globalRenderer (origin at the
//                centre, y up). The renderer marks its frames as rendering,
//                so a script commits its scene (root:Commit()) before
//                globalRenderer:Draw(root), as the editor does.
// --png          after the script ran without error, the context's picture
//                goes to FILE (top row first, every alpha 255), written as
//                the programs write their outputs (docs/tools.md); when it
//                is standard output, what the script prints goes to
//                standard error
//
// The user's settings file (platform/FileSettings.h) is read as the editor
// reads it, so GetKnobControl() answers what the user chose.
//
// Besides the editor's environment, the script's own state (and only it)
// has NewNativeEditor, a driver for editors over the resources folder
// (modular/NativeEditor.h). Their transcripts (in --log-dir) go when the
// program ends, however it ends: at the script's end, at an error, at
// os.exit (which runs no destructor) and by an ending signal.
//
// A hosted unit's view (AudioAUNode:ShowView) opens in a window of its own
// while the script goes on: the first one starts a window thread, which
// polls the windows until the program ends; the windows close then.
//
// The script's arguments are in the global table arg (arg[0] is the script).
// A script or picture that is a named pipe waits for the other end, as
// other tools do. A picture that would land on an input is refused, exit
// 2: the script (or standard input, for "-"), a file already in the
// resources folder (each --resources named) or the user's settings file.
// A write past the file-size limit fails as on a full disk; SIGINT,
// SIGTERM and SIGHUP end the program by the signal, at any point, with no
// temporary left (the --temp-dir folder neither, nor an editor's
// transcript) and the picture as it was. Whatever the --temp-dir folder
// holds that cannot be removed (a read-only folder's files) is left, and
// standard error names the folder.
//
// A command the script runs (os.execute, through /bin/sh as system() runs
// it, its raw wait status returned) is waited for as a shell waits for a
// foreground job: SIGTERM and SIGHUP end the program at once, but SIGINT
// waits for the command to return, and SIGQUIT (Ctrl+\) is ignored
// meanwhile, as system() ignores it. Once the command returns, a Ctrl+C
// that ended it too ends the program (so one Ctrl+C ends a loop of
// commands), and so does a SIGINT sent to the program alone (kill -INT);
// a Ctrl+C that the command took and survived (a pager, an editor, a
// shell's trap) lets the script go on, as a shell script does. A command
// started with io.popen and not closed yet is waited for when SIGINT ends
// the program, our end of its pipe closed first, as a shell waits for every
// command of its foreground pipeline (SIGTERM and SIGHUP still end the
// program at once). No command is ever left running when the program ends
// by SIGINT. What the script wrote before a SIGINT that ends the program
// while the script waits (for a command, reading a command's output or
// closing its pipe, reading a file or standard input, opening a named
// pipe) reaches its files: what it printed, wrote and wrote to files it
// opened, and what it wrote to a piped command, which gets it before the
// end of its input (ScriptWait in util/EndingSignals.h); one that finds
// it busy elsewhere ends the program at once, with what the C library
// held lost.
// --help prints the usage on standard output.
// Exits 0 when the chunk ran, 1 on a Lua error (printed with a traceback on
// standard error), a resources folder without the modules the state needs,
// a --temp-dir folder, a context that cannot be made or a picture that
// cannot be written (its temporary, waiting in $TMPDIR for a picture
// written through, names that folder when it cannot be made or written),
// 2 on a usage error.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "PngOutput.h"
#include "gl/GLRenderer.h"
#include "modular/NativeEditor.h"
#include "platform/FileSettings.h"
#include "platform/HeadlessGL.h"
#include "util/FileIO.h"
#include "util/Outputs.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "shell/AUNode.h"
#include "shell/TestUnits.h"
#include "shell/UnitViews.h"
#include "tools/common/RunInputs.h"
#include "tools/common/UsageError.h"
#include "util/Resources.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitized build's leak checker reads the size of each thread-local
// block a library allocates on demand from the word before it, which for
// the GL driver's compiler library is not a size; walking the threads at
// exit then crashes, depending on nothing but the heap's layout. The
// checker leaves those blocks alone.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

std::string gTempDir;

// Also runs when a script calls os.exit. What cannot be removed is left,
// and standard error says which folder holds it.
void RemoveTempDir() {
  if (gTempDir.empty()) return;
  RemoveFolder(gTempDir);
  RemoveFolderOnEndingSignal("");
  gTempDir.clear();
}

int Traceback(lua_State* L) {
  if (!lua_isstring(L, 1)) return 1;  // keep a non-text error value as it is
  lua_getglobal(L, "debug");
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, 1);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// Loads and runs the chunk; 0 when it ran, 1 on an error, which is printed.
int Run(Lua& lua, const std::string& script, const std::vector<std::string>& args) {
  lua_State* L = lua.GetState();
  lua_createtable(L, int(args.size()), 1);
  lua_pushstring(L, script.c_str());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushstring(L, args[i].c_str());
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_setglobal(L, "arg");

  lua_pushcfunction(L, &Traceback);
  int handler = lua_gettop(L);
  int status = LoadScriptFile(L, script == "-" ? nullptr : script.c_str(), FifoOpen::kWait);
  if (status == 0) status = lua_pcall(L, 0, 0, handler);
  if (status != 0) {
    const char* text = lua_tostring(L, -1);
    std::cout.flush();
    std::cerr << "Lua Error: " << (text ? text : "(error object is not a string)") << std::endl;
  }
  lua_settop(L, handler - 1);
  return status == 0 ? 0 : 1;
}

void PrintUsage(std::ostream& out) {
  out << "usage: velbrin-lua [--temp-dir] [--resources DIR] [--log-dir DIR] [--test-units] "
         "[--gl WIDTHxHEIGHT [--png FILE]] [script | -] [args...]"
      << std::endl;
}

int Usage(const std::string& message) { return tool_usage::Error("velbrin-lua", message, PrintUsage); }

// "WIDTHxHEIGHT", each side a whole number from 1 to 16384 in decimal.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  auto side = [](const std::string& digits, int* out) {
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    *out = std::stoi(digits);
    return *out >= 1 && *out <= 16384;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

}  // namespace

int main(int argc, char** argv) {
  FillClosedStandardDescriptors();
  MeetFileSizeLimitAsAnError();
  TakeEndingSignals(OnEndingSignal::kEndAtOnce);
  bool tempDir = false, testUnits = false;
  std::string resources, logDir, pngPath;
  int glWidth = 0, glHeight = 0;
  run_inputs::Inputs named;  // every --resources folder too
  if (const char* env = getenv("VELBRIN_RESOURCES"); env && *env) resources = env;
  else resources = VELBRIN_RESOURCES_DIR;

  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--temp-dir") {
      tempDir = true;
    } else if (option == "--resources") {
      if (++i == argc) return Usage("--resources needs a folder");
      resources = argv[i];
      named.AddFolder(resources);
    } else if (option == "--log-dir") {
      if (++i == argc) return Usage("--log-dir needs a folder");
      logDir = argv[i];
    } else if (option == "--test-units") {
      testUnits = true;
    } else if (option == "--gl") {
      if (++i == argc || !ParseSize(argv[i], &glWidth, &glHeight))
        return Usage("--gl needs WIDTHxHEIGHT, each from 1 to 16384");
    } else if (option == "--png") {
      if (++i == argc || !*argv[i]) return Usage("--png needs a file");
      pngPath = argv[i];
    } else if (option == "--help" || option == "-h") {
      PrintUsage(std::cout);
      return 0;
    } else if (option.size() > 1 && option[0] == '-' && option != "-") {
      return Usage("unknown option '" + option + "'");
    } else {
      break;
    }
  }
  if (!pngPath.empty() && glWidth == 0) return Usage("--png needs --gl WIDTHxHEIGHT");
  std::string script = i < argc ? argv[i++] : "-";
  // The picture never replaces the script it comes from, nor a file the
  // run reads besides.
  named.AddFile(script == "-" ? "/dev/stdin" : script);
  named.AddFolder(resources);
  if (named.LandsOnOne(pngPath)) {
    std::cerr << "velbrin-lua: the output '" << pngPath << "' is an input file" << std::endl;
    return 2;
  }
  std::vector<std::string> args(argv + i, argv + argc);

  // Paths named on the command line keep their meaning in the temporary
  // directory.
  std::error_code ec;
  if (script != "-") script = std::filesystem::absolute(script, ec).string();
  resources = std::filesystem::absolute(resources, ec).string();
  if (!logDir.empty()) SetLogDir(std::filesystem::absolute(logDir, ec).string());
  if (!pngPath.empty()) pngPath = std::filesystem::absolute(pngPath, ec).string();
  // What the script prints never goes into the picture.
  if (!KeepStandardStreamsFor({pngPath})) {
    perror("velbrin-lua: cannot keep the picture apart from what is printed");
    return 1;
  }
  if (std::string missing = MissingEditorModules(resources); !missing.empty()) {
    std::cerr << "velbrin-lua: " << missing << std::endl;
    return 1;
  }

  std::string previous = std::filesystem::current_path(ec).string();
  if (tempDir) {
    const std::string in = TemporaryFolder();
    std::string dir = in + "/velbrin-lua-XXXXXX";
    if (!mkdtemp(dir.data())) {
      std::cerr << "velbrin-lua: cannot create a temporary folder in '" << in
                << "': " << std::strerror(errno) << std::endl;
      return 1;
    }
    if (chdir(dir.c_str()) != 0) {
      std::cerr << "velbrin-lua: cannot enter the temporary folder '" << dir
                << "': " << std::strerror(errno) << std::endl;
      rmdir(dir.c_str());
      return 1;
    }
    gTempDir = dir;
    atexit(&RemoveTempDir);
    RemoveFolderOnEndingSignal(gTempDir);
  }

  std::unique_ptr<HeadlessGL> gl;
  if (glWidth > 0) {
    std::string error;
    gl = HeadlessGL::Create(glWidth, glHeight, &error);
    if (!gl) {
      std::cerr << "velbrin-lua: no OpenGL context: " << error << std::endl;
      return 1;
    }
  }

  // The user's settings, as the editor reads them (no watching thread: the
  // store looks at the file again when read).
  InstallUserSettings(false);

  int result;
  std::vector<uint8_t> picture;
  {
    Lua lua;
    SetResourcesDir(resources);
    std::string error;
    if (!PrepareEditorState(lua, resources, &error)) {
      std::cerr << "velbrin-lua: " << error << std::endl;
      return 1;
    }
    PublishNativeEditor(lua);
    if (testUnits) {
      RegisterTestUnits();
      WrapTestUnitLog(lua);
    }
    if (gl) {
      lua.Push(std::shared_ptr<Renderer>(GLRenderer::New(0, 0, float(glWidth), float(glHeight))));
      lua_setglobal(lua.GetState(), "globalRenderer");
    }
    result = Run(lua, script, args);
    if (gl && result == 0 && !pngPath.empty()) {
      // The script may have left another framebuffer bound or the context
      // current elsewhere: read from the context's own.
      gl->MakeCurrent();
      picture = gl->ReadPixels();
    }
  }  // closing the state collects every userdata (the renderer too)
  // The units' windows close with their nodes; the window thread ends.
  UnitViews::Shutdown();

  if (!picture.empty()) {
    std::string error;
    if (!WriteOpaquePng(pngPath, glWidth, glHeight, picture, &error)) {
      std::cerr << "velbrin-lua: cannot write '" << pngPath << "': " << error << std::endl;
      result = 1;
    }
  }

  if (tempDir) {
    if (chdir(previous.c_str()) != 0) {}
    RemoveTempDir();
  }
  return result;
}
