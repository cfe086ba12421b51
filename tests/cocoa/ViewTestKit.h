// Stand-ins for the editor view's tests: a surface that counts what the view
// asks of it and a renderer that records its calls, so a frame's steps can
// be checked without a window or a graphics context.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cocoa/EditorOpenGLView.h"
#include "gl/Renderer.h"
#include "sg/Drawable.h"

namespace view_test {

class FakeSurface : public ViewSurface {
public:
  bool IsVisible() const override { return visible; }
  double RefreshRate() const override { return rate; }
  bool MakeCurrent() override {
    ++makeCurrent;
    currentOn = pthread_self();
    return true;
  }
  void ReleaseCurrent() override {
    ++releaseCurrent;
    releasedOn = pthread_self();
  }
  void SetSwapInterval(int interval) override { swapInterval = interval; }
  void Finish() override { ++finishes; }
  void Present() override { ++presents; }
  // The window thread's title requests, as "name" or "*name".
  void ShowDocumentName(const std::string& name, bool changed) override {
    titles.push_back((changed ? "*" : "") + name);
  }

  std::vector<std::string> titles;
  std::atomic<bool> visible{true};
  double rate = 0.0;
  std::atomic<int> makeCurrent{0}, releaseCurrent{0}, finishes{0}, presents{0};
  std::atomic<int> swapInterval{0};
  pthread_t currentOn{}, releasedOn{};
};

// Records SetSize, Clear and Draw as text, the flags handed over and the
// root last drawn; where it is destroyed.
class FakeRenderer : public Renderer {
public:
  struct Log {
    std::mutex lock;
    std::vector<std::string> calls;
    EditorOpenGLView::RendererFlags flags;
    std::shared_ptr<SgDrawable> root;
    int made = 0;
    pthread_t madeOn{}, destroyedOn{};
    bool destroyed = false;

    std::vector<std::string> Take() {
      std::lock_guard<std::mutex> l(lock);
      std::vector<std::string> c;
      c.swap(calls);
      return c;
    }
  };

  explicit FakeRenderer(std::shared_ptr<Log> log) : _log(std::move(log)) {}
  ~FakeRenderer() override {
    std::lock_guard<std::mutex> l(_log->lock);
    _log->destroyed = true;
    _log->destroyedOn = pthread_self();
  }
  void SetSize(float w, float h) override {
    _Add("SetSize(" + std::to_string(int(w)) + ", " + std::to_string(int(h)) + ")");
  }
  void Clear(const Color& c) override {
    _Add("Clear(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
         std::to_string(c.b) + ")");
  }
  void Draw(const std::shared_ptr<SgDrawable>& root) override {
    {
      std::lock_guard<std::mutex> l(_log->lock);
      _log->root = root;
    }
    _Add("Draw");
  }

  // The view's way of making and flagging it.
  static EditorOpenGLView::Drawing Drawing(const std::shared_ptr<Log>& log) {
    EditorOpenGLView::Drawing d;
    d.make = [log](float w, float h) {
      {
        std::lock_guard<std::mutex> l(log->lock);
        ++log->made;
        log->madeOn = pthread_self();
        log->calls.push_back("New(" + std::to_string(int(w)) + ", " + std::to_string(int(h)) + ")");
      }
      return std::make_shared<FakeRenderer>(log);
    };
    d.apply = [log](Renderer&, const EditorOpenGLView::RendererFlags& f) {
      std::lock_guard<std::mutex> l(log->lock);
      log->flags = f;
    };
    return d;
  }

private:
  void _Add(const std::string& call) {
    std::lock_guard<std::mutex> l(_log->lock);
    _log->calls.push_back(call);
  }
  std::shared_ptr<Log> _log;
};

inline ViewGeometry Geometry(double w, double h, double scale = 0.0) {
  ViewGeometry g;
  g.width = w;
  g.height = h;
  if (scale > 0.0) {
    g.backingWidth = w * scale;
    g.backingHeight = h * scale;
    g.backingScale = scale;
  }
  return g;
}

}  // namespace view_test
