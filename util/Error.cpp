#include "util/Error.h"

#include <cassert>
#include <cstdlib>
#include <iostream>

#include "util/Thread.h"

bool TraceScope::_enabled = true;

namespace {

// The innermost scope of each thread.
thread_local TraceScope* tCurrent = nullptr;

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

TraceScope::TraceScope(const char* name, const char* detail, bool heap)
    : name(name), detail(detail), heap(heap) {
  if (_enabled) {
    next = tCurrent;
    tCurrent = this;
    _pushed = true;
  }
}

TraceScope::~TraceScope() {
  // A scope pushed while the switch was on is always popped, and one made
  // while it was off is never, so flipping the switch with open scopes
  // cannot leave a dangling link.
  if (!_pushed) return;
  TraceScope* s = tCurrent;
  while (s != this) {
    assert(s);
    TraceScope* below = s->next;
    if (s->heap) {
      tCurrent = s;  // its own destructor pops it
      delete s;
    }
    s = below;
  }
  tCurrent = next;
}

TraceScope* TraceScope::Current() { return tCurrent; }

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
  if (TraceScope* s = tCurrent) s->PrintStack(0);
  std::cout << kEndRule << std::endl;
}

bool InStack(const std::string& text) {
  for (TraceScope* s = tCurrent; s; s = s->next)
    if (std::string(s->name).find(text) != std::string::npos) return true;
  return false;
}

int GetStackDepth() {
  int n = 0;
  for (TraceScope* s = tCurrent; s; s = s->next) ++n;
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
  MutexLock lock(PrintMutex());
  std::cout << text;
}

void Println(const std::string& text) {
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
