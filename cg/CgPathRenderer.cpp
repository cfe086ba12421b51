/*
 * Turns a path's points into an array of Cairo path records, then fills and strokes it. DrawPath
 * applies the transform, fetches the path's record and runs BuildFigure only when the points
 * version has moved. Colours, widths and transform are read afresh on each draw and are not part
 * of the cached figure.
 */
#include "cg/CgPathRenderer.h"

#include <utility>

#include "gfx/Color.h"
#include "util/Error.h"

namespace {

void AddPoint(std::vector<cairo_path_data_t>* data, const Vec2& p) {
  cairo_path_data_t point;
  point.point.x = p.x;
  point.point.y = p.y;
  data->push_back(point);
}

// Cairo counts the header itself in length: 2 is a header and one point, 4 a header and a curve's
// three points.
void AddHeader(std::vector<cairo_path_data_t>* data, cairo_path_data_type_t type, int length) {
  cairo_path_data_t header;
  header.header.type = type;
  header.header.length = length;
  data->push_back(header);
}

// The path's figure as Cairo path data.
std::vector<cairo_path_data_t> BuildFigure(const SgPath& path) {
  std::vector<cairo_path_data_t> data;
  const Array<Vec2>& points = path.GetPoints();
  const Array<SgPath::Segment>& segments = path.GetSegments();
  const Array<Vec2>& control = path.GetControlPoints();
  if (points.empty()) return data;
  AddHeader(&data, CAIRO_PATH_MOVE_TO, 2);
  AddPoint(&data, points[0]);
  size_t at = 0;
  for (const SgPath::Segment& segment : segments) {
    if (segment.type == SgPath::Segment::Polyline) {
      // at never passes control.size(), so the unsigned subtraction cannot wrap. With 5 control
      // points, a polyline of 3 leaves 2, so a cubic after it ends the walk and the figure so far
      // is returned.
      if (segment.nPoints < 0 || size_t(segment.nPoints) > control.size() - at) break;
      for (int i = 0; i < segment.nPoints; ++i) {
        AddHeader(&data, CAIRO_PATH_LINE_TO, 2);
        AddPoint(&data, control[at++]);
      }
    } else if (segment.type == SgPath::Segment::Cubic) {
      if (control.size() - at < 3) break;
      AddHeader(&data, CAIRO_PATH_CURVE_TO, 4);
      for (int i = 0; i < 3; ++i) AddPoint(&data, control[at++]);
    }
  }
  return data;
}

}  // namespace

CgPathRenderer::PathInfo::~PathInfo() = default;

void CgPathRenderer::PathInfo::_SetPath(std::vector<cairo_path_data_t> data) {
  // The header points into _data, so the vector is moved in before its address and size are taken.
  _data = std::move(data);
  _header.status = CAIRO_STATUS_SUCCESS;
  _header.data = _data.data();
  _header.num_data = int(_data.size());
  _path = &_header;
}

void CgPathRenderer::DrawPath(cairo_t* context, const std::shared_ptr<SgPath>& path) {
  VB_TRACE();
  _pathInfo.Clean();
  const SgPath& p = *path;
  cairo_save(context);
  const Vec3 translate = p.GetTranslate();
  const Vec3 scale = std::as_const(p._scale).Get();
  cairo_translate(context, translate.x, translate.y);
  cairo_scale(context, scale.x, scale.y);

  RefPtr<PathInfo> info = _pathInfo.Get(WeakPtr<SgPath>(path.get()));
  const int version = p.GetPointsVersion();
  if (info->_version != version) {
    info->_version = version;
    info->_SetPath(BuildFigure(p));
    ++_builds;
  }
  if (info->_path) {
    if (p.GetFilled()) {
      const Color fill = p.GetFillColor();
      cairo_new_path(context);
      cairo_append_path(context, info->_path);
      cairo_set_source_rgba(context, fill.r, fill.g, fill.b, p.GetFillOpacity());
      cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
      cairo_fill(context);
    }
    if (p.GetStrokeWidth() > 0) {
      const Color stroke = p.GetStrokeColor();
      // cairo_fill consumed the current path, so the figure is appended again. The scale still
      // applies when stroking: width 3 under a scale of 2 covers 6 units.
      cairo_new_path(context);
      cairo_append_path(context, info->_path);
      cairo_set_line_width(context, p.GetStrokeWidth());
      cairo_set_source_rgba(context, stroke.r, stroke.g, stroke.b, p.GetStrokeOpacity());
      cairo_stroke(context);
    }
  }
  cairo_restore(context);
}
