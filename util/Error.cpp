#include "util/Error.h"

#include <cassert>
#include <cstdlib>
#include <iostream>

#include "util/RealTime.h"
#include "util/Thread.h"

bool TraceScope::_enabled = true;

namespace {

// Built on first use and never destroyed: threads may still print at exit.
Mutex& PrintMutex() {
  static Mutex* m = new Mutex;
  return *m;
}

Mutex& PrintStackMutex() {
  static Mutex* m = new Mutex;
  return *m;
}

const char kStackRule[] = "--------------- stack trace -------------------";
const char kEndRule[] = "-----------------------------------------------";

}  // namespace

thread_local TraceScope* tInnermostScope __attribute__((tls_model("initial-exec"))) = nullptr;

// Scopes above this one that are still linked: heap scopes are destroyed and
// freed, frame scopes are dropped from the chain.
void TraceScope::_PopAbove() {
  TraceScope* s = tInnermostScope;
  while (s != this) {
    assert(s);
    TraceScope* below = s->next;
    if (s->heap) {
      tInnermostScope = s;  // its own destructor pops it
      delete s;
    }
    s = below;
  }
  tInnermostScope = next;
}

TraceScope* TraceScope::Current() { return tInnermostScope; }

void TraceScope::PrintStack(int depth) const {
  for (const TraceScope* s = this; s; s = s->next, ++depth) {
    std::cout << depth << ": " << s->name;
    if (s->detail) std::cout << " in " << s->detail;
    std::cout << std::endl;
  }
}

void PrintStack() {
  MutexLock lock(PrintStackMutex());
  std::cout << kStackRule << std::endl;
  if (TraceScope* s = tInnermostScope) s->PrintStack(0);
  std::cout << kEndRule << std::endl;
}

bool InStack(const std::string& text) {
  for (TraceScope* s = tInnermostScope; s; s = s->next)
    if (std::string(s->name).find(text) != std::string::npos) return true;
  return false;
}

int GetStackDepth() {
  int n = 0;
  for (TraceScope* s = tInnermostScope; s; s = s->next) ++n;
  return n;
}

std::ostream& Debug() { return std::cerr; }

void Fatal(const std::string& message) {
  std::cerr << message << std::endl;
  PrintStack();
  AnalyticsError(message, "util/Error");
  AnalyticsClose();
  std::abort();
}

void LogError(const std::string& message) {
  Println(message);
  AnalyticsError(message, "util/Error");
}

void Print(const std::string& text) {
  if (IsAudioThread()) [[unlikely]] CountAudioThreadPrint();
  MutexLock lock(PrintMutex());
  std::cout << text;
}

void Println(const std::string& text) {
  if (IsAudioThread()) [[unlikely]] CountAudioThreadPrint();
  MutexLock lock(PrintMutex());
  std::cout << text << std::endl;
}

void AnalyticsInit() {}
void AnalyticsEvent(const std::string&, const std::string&) {}
void AnalyticsError(const std::string&, const std::string&) {}
void AnalyticsClose() {}

namespace velbrin_detail {
void AbortNow() {
  std::cout.flush();
  std::abort();
}
}  // namespace velbrin_detail
