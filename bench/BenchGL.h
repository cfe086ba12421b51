// The benchmarks' drawing context: one small headless context, made at
// first use and current on the calling thread, with the resources folder
// set for the shaders. Null when no context can be made.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/HeadlessGL.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/Text.h"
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

// The frame benchmarks' node pieces: a filled disc (a port), and a node's
// rounded body with its centred title, inserted into the node's group.
inline std::shared_ptr<SgPath> BenchDisc(const Vec2& centre, float radius, const Color& color) {
  auto disc = SgPath::Semicircle(centre, radius, 0, 6.2831855f, 20);
  disc->SetClosed(true);
  disc->SetFilled(true);
  disc->SetFillColor(color);
  disc->SetStrokeColor(color);
  return disc;
}

inline void BenchNodeBody(SgGroup& node, float width, float height, const std::string& title) {
  auto body = SgPath::RoundRect(width, height, 6);
  body->SetFilled(true);
  body->SetFillColor(Color(0.27f, 0.29f, 0.33f));
  body->SetStrokeColor(Color(0.55f, 0.58f, 0.63f));
  body->SetStrokeWidth(1.5);
  node.Insert(body);
  auto text = SgText::New(Vec2(width / 2, height - 12), title);
  text->SetAlign(SgText::Center);
  text->SetColor(Color(0.93f, 0.94f, 0.96f));
  node.Insert(text);
}
