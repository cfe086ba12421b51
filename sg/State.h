// Double-buffered drawable state. Every property the drawing side reads is
// an SgState: the side that owns the scene (the editor scripts and the native
// code they call, under the editor's lock) writes and reads the current
// copy; a thread marked as rendering reads the committed copy; Commit copies
// the current copy into the committed one. A frame is thus drawn from one
// commit while the owning side goes on editing.
//
// The mark and the frame lock: a RenderScope marks the calling thread as
// rendering and holds the frame lock while it lives. Drawable commits take
// the same lock (SgDrawable::Commit), so a commit never overlaps a frame, and
// only one thread at a time is marked.
#pragma once

#include "util/Error.h"
#include "util/Thread.h"

class SgStateBase {
public:
  // Whether the calling thread is marked as rendering.
  static bool GetRendering() { return _inRenderThread; }

  // Marks the calling thread as rendering for its lifetime, holding the
  // frame lock. Scopes nest on one thread; the outermost one clears the mark.
  class RenderScope {
  public:
    RenderScope();
    ~RenderScope();
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

  private:
    bool _wasRendering;
  };

  // The lock a frame holds while its thread is marked; the outermost commit
  // takes it too. Recursive; built on first use and never destroyed.
  static Mutex& FrameLock();

  // The calling thread's mark; RenderScope is the only writer.
  static constinit thread_local bool _inRenderThread __attribute__((tls_model("initial-exec")));
};

template <typename T>
class SgState : public SgStateBase {
public:
  // Clean, both copies holding the value.
  explicit SgState(const T& value) : _current(value), _committed(value) {}

  // The owning side's write: marks the state dirty and replaces the current
  // copy. Fatal on a thread marked as rendering.
  void Set(const T& value) {
    VB_ASSERT(not GetRendering());
    _dirty = true;
    _current = value;
  }

  // The current copy for changing in place; marks the state dirty whether or
  // not the caller changes anything. Fatal on a thread marked as rendering.
  T& Get() {
    VB_ASSERT(not GetRendering());
    _dirty = true;
    return _current;
  }

  // The committed copy on a thread marked as rendering, the current copy on
  // any other.
  const T& Get() const { return GetRendering() ? _committed : _current; }

  // Copies the current copy into the committed one when dirty.
  void Commit() {
    if (!_dirty) return;
    _committed = _current;
    _dirty = false;
  }

  bool IsDirty() const { return _dirty; }

private:
  bool _dirty = false;
  T _current;
  T _committed;
};
