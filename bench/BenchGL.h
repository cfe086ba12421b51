// The benchmarks' drawing context: one small headless context, made at
// first use and current on the calling thread, with the resources folder
// set for the shaders. Null when no context can be made.
#pragma once

#include <cstdlib>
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

// The editor-sized context (1280 x 800) of the frame benchmarks, shared by
// them; the resources folder from VELBRIN_RESOURCES when set.
constexpr int kBenchEditorWidth = 1280, kBenchEditorHeight = 800;

inline HeadlessGL* BenchEditorGLContext() {
  static std::unique_ptr<HeadlessGL> gl = [] {
    const char* dir = getenv("VELBRIN_RESOURCES");
    SetResourcesDir(dir && *dir ? dir : VELBRIN_RESOURCES_DIR);
    return HeadlessGL::Create(kBenchEditorWidth, kBenchEditorHeight);
  }();
  if (gl && !gl->IsCurrent()) gl->MakeCurrent();
  return gl.get();
}
