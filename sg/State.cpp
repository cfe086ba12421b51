/*
 * Brackets a thread's rendering mark with the frame lock: locked before the mark is set, unlocked
 * after its restoration.
 */
#include "sg/State.h"

constinit thread_local bool SgStateBase::_inRenderThread = false;

Mutex& SgStateBase::FrameLock() {
  static Mutex* lock = new Mutex;
  return *lock;
}

SgStateBase::RenderScope::RenderScope() {
  FrameLock().Lock();
  _wasRendering = _inRenderThread;
  _inRenderThread = true;
}

SgStateBase::RenderScope::~RenderScope() {
  _inRenderThread = _wasRendering;
  FrameLock().Unlock();
}
