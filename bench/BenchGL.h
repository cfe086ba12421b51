// The benchmarks' drawing context: one small headless context, made at
// first use and current on the calling thread, with the resources folder
// set for the shaders. Null when no context can be made.
#pragma once

#include <memory>

#include "platform/HeadlessGL.h"
#include "util/Resources.h"

inline HeadlessGL* BenchGLContext() {
  static std::unique_ptr<HeadlessGL> gl = [] {
    SetResourcesDir(VELBRIN_RESOURCES_DIR);
    return HeadlessGL::Create(64, 64);
  }();
  if (gl && !gl->IsCurrent()) gl->MakeCurrent();
  return gl.get();
}
