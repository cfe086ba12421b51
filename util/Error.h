// Diagnostics: the per-thread scope stack, fatal errors, the three assertion
// forms, line printing, status lines and the analytics hooks.
#pragma once

#include <cmath>
#include <iosfwd>
#include <string>

#include "util/Format.h"

// A named scope on the calling thread's stack. The stack is intrusive, so
// opening and closing a scope allocates nothing.
class TraceScope;

// The innermost scope of the calling thread. Initial-exec TLS keeps opening
// and closing a scope at one thread-local read and write.
extern thread_local TraceScope* tInnermostScope __attribute__((tls_model("initial-exec")));

class TraceScope {
public:
  TraceScope(const char* name, const char* detail = nullptr, bool heap = false)
      : name(name), detail(detail), heap(heap) {
    if (_enabled) {
      next = tInnermostScope;
      // The destructor unlinks this scope again, so the stored address never
      // outlives it; GCC cannot see that across the two calls.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
      tInnermostScope = this;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
      _pushed = true;
    }
  }
  ~TraceScope() {
    // A scope pushed while the switch was on is always popped, and one made
    // while it was off never is, so flipping the switch with open scopes
    // cannot leave a dangling link.
    if (!_pushed) return;
    if (tInnermostScope == this) tInnermostScope = next;
    else _PopAbove();
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  static void Enable() { _enabled = true; }
  static void Disable() { _enabled = false; }
  static void ToggleEnabled() { _enabled = !_enabled; }
  static bool IsEnabled() { return _enabled; }

  // Prints this scope and every scope below it, numbering from depth.
  void PrintStack(int depth) const;

  // The calling thread's innermost scope (null when it has none).
  static TraceScope* Current();

  const char* name;
  const char* detail;
  TraceScope* next = nullptr;
  bool heap;

private:
  void _PopAbove();  // unwinds scopes left open above this one
  bool _pushed = false;  // whether this scope was linked in when made
  static bool _enabled;
};

// Opens a scope named by the enclosing function's signature.
#define VB_TRACE() TraceScope _velbrinTraceScope(__PRETTY_FUNCTION__)

// Prints the calling thread's scope stack between two rules.
void PrintStack();
bool InStack(const std::string& text);
int GetStackDepth();
std::ostream& Debug();

// Writes the message to standard error, prints the scope stack and aborts.
[[noreturn]] void Fatal(const std::string& message);
void LogError(const std::string& message);
void Print(const std::string& text);
void Println(const std::string& text);

void AnalyticsInit();
void AnalyticsEvent(const std::string& name, const std::string& detail);
void AnalyticsError(const std::string& message, const std::string& detail);
void AnalyticsClose();

template <typename... Args>
[[noreturn]] void Fatal(std::string format, const Args&... args) {
  Fatal(Format(std::move(format), args...));
}

template <typename A, typename... Args>
void Println(std::string format, const A& a, const Args&... args) {
  Println(Format(std::move(format), a, args...));
}

template <typename A, typename... Args>
void LogError(std::string format, const A& a, const Args&... args) {
  LogError(Format(std::move(format), a, args...));
}

struct StatusHelper {
  const char* kind;
  const char* function;
  template <typename... Args>
  void Status(std::string format, const Args&... args) const {
    Println("%: % (in %)", kind, Format(std::move(format), args...), function);
  }
};

#define VB_STATUS(...) StatusHelper{"Status", __PRETTY_FUNCTION__}.Status(__VA_ARGS__)

// Condition assertion.
#define VB_ASSERT(cond)                                                                 \
  do {                                                                                  \
    if (!(cond))                                                                        \
      ::Fatal("Assertion failed: % in % (%:%)", #cond, __PRETTY_FUNCTION__, __FILE__, \
              __LINE__);                                                                \
  } while (0)

// Equality assertion; both expressions are evaluated again for the report.
#define VB_ASSERT_EQ(a, b)                                                               \
  do {                                                                                   \
    if (!((a) == (b)))                                                                   \
      ::Fatal("Assertion failed: % == % (% != %) in % (%:%)", #a, #b, (a), (b),         \
              __PRETTY_FUNCTION__, __FILE__, __LINE__);                                  \
  } while (0)

// Closeness: numbers within 1e-4 (in double), vectors whose squared distance
// (in float) is below 0.001. A failure prints one line and aborts at once,
// without the stack or the analytics hooks.
namespace velbrin_detail {
[[noreturn]] void AbortNow();

template <typename A, typename B>
bool IsClose(const A& a, const B& b) {
  if constexpr (std::is_arithmetic_v<A> && std::is_arithmetic_v<B>) {
    return std::fabs(double(a) - double(b)) < 1e-4;
  } else {
    return CloseSquaredDistance(a, b) < 0.001f;  // found by argument lookup
  }
}

template <typename A, typename B>
void AssertCloseAt(const A& a, const B& b, const char* ta, const char* tb, const char* file,
                   int line) {
  if (!IsClose(a, b)) {
    Println("%:%: assertion failed 'AssertClose(%=%, %=%)'", file, line, ta, a, tb, b);
    AbortNow();
  }
}
}  // namespace velbrin_detail

#define AssertClose(a, b) ::velbrin_detail::AssertCloseAt((a), (b), #a, #b, __FILE__, __LINE__)
