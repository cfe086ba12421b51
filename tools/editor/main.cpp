// velbrin-editor: one window showing one Editor over the editor scripts.
//
//   velbrin-editor [--resources DIR] [--log-dir DIR] [--size WxH] [--title TEXT]
//                  [--state FILE] [--test-units] [--screenshot FILE [--frames N]]
//
// --resources    the scripts' folder (default: $VELBRIN_RESOURCES, else the
//                folder the build was configured with)
// --log-dir      the folder for the editor's transcript and the dot dumps
//                (default /var/tmp)
// --size         the window's size in points (default 1024x700)
// --title        the window's title (default "Velbrin")
// --state        a patch file (saved editor bytes) to start from, named in
//                the window's title (the scripts may refuse it; the editor
//                then starts empty and untitled, and says why on standard
//                error and in the window)
// --test-units   register the component kit's test units, so that the
//                plug-in chooser offers units without LV2 plug-ins
// --screenshot   draw N frames of the editor (default 10), close the window,
//                write the Nth as a PNG file (top row first, alpha 255;
//                written as the programs write their outputs, a named pipe
//                waiting for its reader) and end
//
// Keys: F1 shows the help (gestures, keys, node types and the commands);
// F10 or the Menu key opens the command menu, which lists every command
// with its key (cocoa/EditorCommands.h). The title names the document
// (the --state file, or the file last imported or exported), marked with
// "*" while it has unsaved changes.
//
// The Editor has an engine that renders nothing: sound is the plug-in's job.
// The window is the patch's only home: Ctrl+S (export) saves it to a file.
// Closing the window with changes since the last save asks first, in the
// window: Save (export, then close once the file is written), Discard, or
// Cancel (Escape; the window stays), and prints "velbrin-editor: the patch
// has unsaved changes" when it asks. A close let through ends the program
// with a clean teardown (the scripts' editor:Close() runs, the transcript
// is removed): exit 0. SIGINT, SIGTERM and SIGHUP (which do not ask) end it
// with the same teardown, then by the signal, with the status the shell
// expects (130, 143, 129), a screenshot not yet written left unwritten.
// Until the window takes input there is nothing to save: they end the
// program at once, by the signal, wherever it is (reading the scripts or
// the --state file, or in the open of a display whose server is slow to
// answer or never does), its transcript removed and nothing printed.
// Exit 1 when the window, the resources (editor scripts that fail to load:
// the file and its error are printed), the saved state (one that cannot be
// read, or larger than the plug-in takes: 32 MiB) or the screenshot fail
// (the reason is printed), and when the window is lost with the connection
// to the X server (torn down as cleanly), 2 on a usage error, such as a
// screenshot that would land on an input: a --state file (each one named,
// not only the last, which is read), a file already in the resources folder
// (each --resources named) or the user's settings file; --help prints the usage
// on standard output and exits 0. A --state file that is a named pipe
// waits for its writer, as other tools do. A write past the file-size
// limit fails as a full disk does: the transcript is given up, with a
// warning, and the editor goes on.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/HostEngine.h"
#include "cocoa/EditorOpenGLView.h"
#include "gfx/PngFile.h"
#include "modular/Editor.h"
#include "platform/FileSettings.h"
#include "platform/GLWindow.h"
#include "shell/GravelwispAU.h"
#include "shell/TestUnits.h"
#include "shell/UnitViews.h"
#include "tools/common/RunInputs.h"
#include "tools/common/UsageError.h"
#include "util/FileIO.h"
#include "util/Outputs.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: velbrin-editor [--resources DIR] [--log-dir DIR] [--size WxH] "
         "[--title TEXT] [--state FILE] [--test-units] [--screenshot FILE [--frames N]]"
      << std::endl;
}

int Usage(const std::string& message) { return tool_usage::Error("velbrin-editor", message, PrintUsage); }

// A whole positive number no larger than limit; false otherwise.
bool ParseCount(const std::string& text, long limit, long* value) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > limit) return false;
  *value = v;
  return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ParseCount(text.substr(0, x), 16384, &w) ||
      !ParseCount(text.substr(x + 1), 16384, &h))
    return false;
  *width = int(w);
  *height = int(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FillClosedStandardDescriptors();
  MeetFileSizeLimitAsAnError();
  // Until the window takes input an ending signal ends the program at
  // once; from then on it ends the window's loop, and the program tears
  // down, then ends by the signal.
  TakeEndingSignals(OnEndingSignal::kEndAtOnce);
  auto endIfSignalled = [] {
    if (const int signal = EndingSignal()) EndBySignal(signal);
  };
  std::string resources, logDir, title = "Velbrin", statePath, screenshot;
  int width = 1024, height = 700;
  long frames = 10;
  bool framesGiven = false, testUnits = false;
  run_inputs::Inputs named;  // every --state file and --resources folder
  if (const char* env = getenv("VELBRIN_RESOURCES"); env && *env) resources = env;
  else resources = VELBRIN_RESOURCES_DIR;

  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (option == "--resources") {
      if (!value(&resources)) return Usage("--resources needs a folder");
      named.AddFolder(resources);
    } else if (option == "--log-dir") {
      if (!value(&logDir)) return Usage("--log-dir needs a folder");
    } else if (option == "--size") {
      if (!value(&text) || !ParseSize(text, &width, &height))
        return Usage("--size needs WIDTHxHEIGHT, each from 1 to 16384");
    } else if (option == "--title") {
      if (!value(&title)) return Usage("--title needs a text");
    } else if (option == "--state") {
      if (!value(&statePath)) return Usage("--state needs a file");
      named.AddFile(statePath);
    } else if (option == "--test-units") {
      testUnits = true;
    } else if (option == "--screenshot") {
      if (!value(&screenshot)) return Usage("--screenshot needs a file");
    } else if (option == "--frames") {
      if (!value(&text) || !ParseCount(text, 1000000, &frames))
        return Usage("--frames needs a count from 1 to 1000000");
      framesGiven = true;
    } else if (option == "--help" || option == "-h") {
      PrintUsage(std::cout);
      return 0;
    } else if (option.size() > 1 && option[0] == '-') {
      return Usage("unknown option '" + option + "'");
    } else {
      return Usage("unexpected argument '" + option + "' (a patch file is opened with --state FILE)");
    }
  }
  if (framesGiven && screenshot.empty()) return Usage("--frames needs --screenshot FILE");
  named.AddFolder(resources);  // the default when no --resources was given
  if (named.LandsOnOne(screenshot)) {
    std::cerr << "velbrin-editor: the output '" << screenshot << "' is an input file" << std::endl;
    return 2;
  }
  // What the program prints never goes into the screenshot.
  if (!KeepStandardStreamsFor({screenshot})) {
    perror("velbrin-editor: cannot keep the screenshot apart from what is printed");
    return 1;
  }

  std::error_code ec;
  resources = std::filesystem::absolute(resources, ec).string();
  if (std::string missing = MissingEditorModules(resources); !missing.empty()) {
    std::cerr << "velbrin-editor: " << missing << std::endl;
    return 1;
  }
  SetResourcesDir(resources);
  if (!logDir.empty()) SetLogDir(std::filesystem::absolute(logDir, ec).string());
  if (testUnits) RegisterTestUnits();
  Array<char> state;
  std::string why;
  if (!statePath.empty() &&
      !ReadFileAtMost(statePath, GravelwispAU::kMaxStateBytes, &state, &why, FileKinds::kAny,
                      FifoOpen::kWait)) {
    std::cerr << "velbrin-editor: cannot read the saved state '" << statePath << "': " << why
              << std::endl;
    return 1;
  }

  // The user's settings file (theme, effects, ...), watched for changes.
  InstallUserSettings();

  // The scripts first: editor scripts that fail to load end the program
  // with their file and error, window or not.
  std::string error;
  RefPtr<Editor> editor = Editor::Open(Array<char>(), &error);
  if (!editor) {
    std::cerr << "velbrin-editor: " << error << std::endl;
    return 1;
  }
  RefPtr<HostEngine> engine(new HostEngine());
  engine->SetStreamFormat(44100, 2, 2, &error);
  editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  // The file the document came from, where Ctrl+S saves it. A patch the
  // scripts refuse is said why, here and in the window.
  std::string documentPath, refusal;
  if (!statePath.empty()) {
    if (editor->Load(state, &why)) {
      editor->SetFileName(std::filesystem::path(statePath).filename().string());
      documentPath = statePath;
    } else {
      std::cerr << "velbrin-editor: the scripts did not take " << statePath << ": " << why
                << "; starting empty" << std::endl;
      refusal = "The patch in " + std::filesystem::absolute(statePath, ec).string() + " was not taken: " + why;
    }
  }

  GLWindow::Options options;
  options.width = width;
  options.height = height;
  options.title = title;
  std::unique_ptr<GLWindow> window = GLWindow::Create(options, &error);
  if (!window) {
    std::cerr << "velbrin-editor: " << error << std::endl;
    return 1;
  }

  // The screenshot: the Nth frame the editor drew, read on the drawing
  // thread before it is presented, and written once the window is gone
  // (a named pipe's reader may keep it waiting).
  std::atomic<bool> shot{false};
  std::vector<uint8_t> shotPixels;  // the drawing thread's until shot
  int shotWidth = 0, shotHeight = 0;
  long drawn = 0;  // drawing thread
  auto view = std::make_unique<EditorOpenGLView>(*window);
  if (!screenshot.empty()) {
    view->SetFrameHook([&](const EditorOpenGLView::FrameInfo& info) {
      if (!info.drewEditor || shot || ++drawn < frames) return;
      shotPixels = window->ReadBackBuffer(&shotWidth, &shotHeight);
      shot = true;
      GLWindow::Wake();
    });
  }
  // A modal panel's loop ends with the program too.
  view->SetModalPump([&] {
    GLWindow::WaitEvents(0.05);
    return !EndingSignal() && !window->ShouldClose();
  });
  view->SetStandalone(true);
  view->SetDocumentPath(documentPath);
  view->AwakeFromNib();
  window->SetSink(view.get());
  view->SetEditor(editor);
  if (!refusal.empty()) view->ShowNotice(refusal);

  // The window takes input from here on: an ending signal ends the loop.
  NoteEndingSignalsFromHereOn();
  bool lost = false;
  while (!EndingSignal() && !shot) {
    GLWindow::WaitEvents(0.05);
    if ((lost = window->IsLost())) break;
    if (!window->ShouldClose()) continue;
    // Asked with the request forgotten, so the question's own loop runs; a
    // second close while it is open gives it up (as Cancel) and asks anew.
    window->CancelClose();
    if (editor->HasChanged()) std::cout << "velbrin-editor: the patch has unsaved changes" << std::endl;
    if (view->ShouldCloseWindow()) break;
  }

  // Teardown: the view stops its drawing thread first, then the window and
  // its context go, then the Editor (editor:Close(), the transcript
  // removed) and its engine.
  window->SetSink(nullptr);
  view.reset();
  window.reset();
  editor = nullptr;
  engine = nullptr;
  // Hosted units' windows, whose nodes went with the Editor.
  UnitViews::CloseAllNow();
  endIfSignalled();
  if (lost) {
    std::cerr << "velbrin-editor: the window was lost with the connection to the X server" << std::endl;
    return 1;
  }
  if (shot) {
    std::string why;
    if (!WriteReadBackPng(screenshot, shotWidth, shotHeight, shotPixels, true, &why,
                          FifoOpen::kWait)) {
      endIfSignalled();
      std::cerr << "velbrin-editor: cannot write the screenshot " << screenshot << ": " << why
                << std::endl;
      return 1;
    }
  }
  return 0;
}
