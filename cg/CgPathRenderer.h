// Draws scene-graph paths into a Cairo context: one Cairo path kept per
// SgPath, rebuilt when the path's points version changes, filled (non-zero
// winding) with the fill colour and then stroked at the stroke width with
// the stroke colour, each at its own opacity.
//
// Only the path's own translation (x, y) and scale (x, y) are applied, in
// the context's user space; its rotation, its opacity and its parents'
// transforms are not. The context decides the coordinate convention (the
// tests draw into an image with y up). Line caps, joins and dashes stay at
// the context's settings; the hairline and closed flags and per-point
// colours are not used.
//
// The figure starts with a move to the path's first point; then each
// polyline segment of n points adds lines to the next n control points and
// each cubic segment one curve through the next three. A segment of another
// kind adds nothing; the walk ends where a segment would read past the
// control points. Quadratic curves record no segment, so they are not drawn.
//
// One thread draws; paths may die on any thread (their records are dropped
// at the next DrawPath).
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "sg/Path.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class CgPathRenderer : public PtrBase {
public:
  struct PathInfo : public PtrBase {
    // The cached path over _data; null until the first build.
    cairo_path_t* _path = nullptr;
    int _version = 0;  // the points version _path was built from

    ~PathInfo() override;
    // Replaces _path with a new one over data.
    void _SetPath(std::vector<cairo_path_data_t> data);

  private:
    std::vector<cairo_path_data_t> _data;
    cairo_path_t _header{};
  };

  CgPathRenderer() = default;
  ~CgPathRenderer() override = default;

  void DrawPath(cairo_t* context, const std::shared_ptr<SgPath>& path);

  // For tests: the records held, and how many Cairo paths were built.
  size_t GetCacheSize() const { return _pathInfo.GetSize(); }
  unsigned long GetBuildCount() const { return _builds; }

private:
  DerivedDataMap<SgPath, PathInfo> _pathInfo;
  unsigned long _builds = 0;
};
