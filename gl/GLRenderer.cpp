/*
 * Draws a scene graph by flattening it into visits, sorting these by depth and handing each
 * drawable to the renderer for its kind. Draw runs the whole frame; _DrawTraversal composes matrix
 * and opacity in _modelview and _opacity, which the group code reads and temporarily replaces.
 * Groups with the texture hint come back through _DrawGroup, which draws their children directly
 * while they change and from a cached texture once they have been still for a while. The kind
 * renderers are made on demand and share one GLContext record, so a program switch by one is known
 * to the others.
 */
#include "gl/GLRenderer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "gl/GL.h"
#include "gl/GLPathRenderer.h"
#include "gl/GLShaderRectRenderer.h"
#include "gl/GLTextRenderer.h"
#include "gl/GLTextureCardRenderer.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/ShaderRect.h"
#include "sg/State.h"
#include "sg/Text.h"
#include "sg/TextureCard.h"
#include "util/Error.h"
#include "util/Resources.h"

namespace {

// Visits within this distance in z of their tier's smallest z share a tier.
constexpr double kDepthTolerance = 1e-4;

// Sizes beyond this are clamped, so that the truncation to int is defined.
constexpr float kLargestSide = 1 << 24;

// The z translation of a visit's modelview (row 2, column 3).
double VisitDepth(const SgSceneTraverser::Visit& v) { return double(v.modelview(2, 3)); }

// The sorted visits of a hinted group's children: each child traversed
// alone (identity, opacity 1), their lists joined in child order.
SgSceneTraverser::Traversal TraverseGroupChildren(const std::shared_ptr<SgGroup>& group) {
  SgSceneTraverser::Traversal visits, one;
  for (const std::shared_ptr<SgDrawable>& child : std::as_const(group->_children).Get()) {
    SgSceneTraverser(child).Traverse(&one);
    for (SgSceneTraverser::Visit& v : one) visits.push_back(std::move(v));
  }
  // Where visits from different children carry the same index, the sort falls back on list place
  // and so keeps child order.
  GLRenderer::SortVisits(&visits);
  return visits;
}

}  // namespace

// Needs a current context, as it makes GL calls at once. The blending set here is the one the path
// renderer relies on.
std::shared_ptr<GLRenderer> GLRenderer::New(float x, float y, float width, float height) {
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  std::shared_ptr<GLRenderer> renderer(new GLRenderer());
  renderer->SetSize(width, height);
  return renderer;
}

GLRenderer::GLRenderer() : _context(std::make_shared<GLContext>()) {}

GLRenderer::~GLRenderer() = default;

void GLRenderer::SetSize(float width, float height) {
  // NaN gives 1 (std::max keeps its first argument when unordered).
  const float w = std::min(std::max(1.0f, width), kLargestSide);
  const float h = std::min(std::max(1.0f, height), kLargestSide);
  if (w == float(_width) && h == float(_height)) return;
  _width = int(w);
  _height = int(h);
  glViewport(0, 0, _width, _height);
  Mat4 p = Mat4::Identity();
  // One unit is one pixel with the origin in the middle: a width of 800 gives 0.0025, so x = 400
  // lands on clip 1. The z factor of -0.1 keeps depths from -10 to 10 inside the clip range.
  p(0, 0) = 2.0f / w;
  p(1, 1) = 2.0f / h;
  p(2, 2) = -0.1f;
  _projection = p;
  RefPtr<GLPathRenderer> paths = _GetPathRenderer();
  paths->_width = _width;
  paths->_height = _height;
}

void GLRenderer::Clear(const Color& color) {
  // The previous pixels stay in place when this flag is set.
  if (conservativeRedraw.load(std::memory_order_relaxed)) return;
  glClearColor(color.r, color.g, color.b, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

void GLRenderer::Draw(const std::shared_ptr<SgDrawable>& root) {
  // Read once: the mark is cleared at the end of this frame whatever the
  // flag holds by then.
  std::optional<SgStateBase::RenderScope> rendering;
  if (sgMultithread.load(std::memory_order_relaxed)) rendering.emplace();
  // A budget for the whole frame, shared by the cached groups, nested ones included.
  _textureRendersLeft = maxTextureRendersPerFrame;
  SgSceneTraverser(root).Traverse(&_visits);
  SortVisits(&_visits);
  _DrawTraversal(_visits);
  // Has to run while the render scope above is still alive, because ReleaseVisits picks its way by
  // the rendering mark.
  ReleaseVisits(&_visits);
}

void GLRenderer::CheckErrors() {
  if (glGetError() != GL_NO_ERROR) Println("OpenGL error during rendering");
}

void GLRenderer::SortVisits(SgSceneTraverser::Traversal* visits) {
  struct Key {
    double z;
    int index;     // the visit's sequence number
    int position;  // its place in the list, for stability
    int tier;
  };
  // Static to reuse storage between frames, and per thread so that sorts on two threads do not
  // share it.
  static thread_local Array<Key> keys;
  static thread_local SgSceneTraverser::Traversal sorted;
  const int n = int(visits->size());
  if (n < 2) return;
  keys.clear();
  for (int i = 0; i < n; ++i) keys.push_back(Key{VisitDepth((*visits)[i]), (*visits)[i].index, i, 0});

  // By z, NaN depths after every number; equal depths by list place.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    const bool an = std::isnan(a.z), bn = std::isnan(b.z);
    if (an != bn) return bn;
    if (!an && a.z != b.z) return a.z < b.z;
    return a.position < b.position;
  });
  // Tiers: from the smallest depth not yet placed, every depth less than the
  // tolerance above it (infinite depths equal to it join it); NaN depths
  // form the last tier.
  int tier = 0;
  for (int i = 0; i < n;) {
    const double base = keys[i].z;
    const bool nanTier = std::isnan(base);
    int j = i;
    // Infinity minus infinity is NaN and fails the less-than test, so equality is tested too. It
    // also makes keys[i] match itself, which guarantees that i advances.
    while (j < n && (nanTier ? std::isnan(keys[j].z)
                             : !std::isnan(keys[j].z) &&
                                   (keys[j].z == base || keys[j].z - base < kDepthTolerance)))
      keys[j++].tier = tier;
    ++tier;
    i = j;
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.index != b.index) return a.index < b.index;
    return a.position < b.position;
  });

  sorted.clear();
  for (const Key& k : keys) sorted.push_back(std::move((*visits)[k.position]));
  visits->swap(sorted);
  // After the swap this holds the moved-from visits; clearing drops them rather than keeping them
  // until the next sort.
  sorted.clear();
}

void GLRenderer::ReleaseVisits(SgSceneTraverser::Traversal* visits) {
  if (SgStateBase::GetRendering()) SgSceneTraverser::Release(visits);
  else visits->clear();
}

void GLRenderer::_DrawTraversal(const SgSceneTraverser::Traversal& visits) {
  const Mat4 savedModelview = _modelview;
  const double savedOpacity = _opacity;
  for (const SgSceneTraverser::Visit& v : visits) {
    _modelview = savedModelview * v.modelview;
    _opacity = v.opacity * savedOpacity;
    SgDrawable* d = v.drawable.get();
    if (dynamic_cast<SgPath*>(d)) {  // a cable too: it derives from SgPath
      _GetPathRenderer()->DrawPath(std::static_pointer_cast<SgPath>(v.drawable), _opacity,
                                   _projection * _modelview);
    } else if (dynamic_cast<SgText*>(d)) {
      _GetTextRenderer()->DrawText(std::static_pointer_cast<SgText>(v.drawable), _opacity,
                                   _projection * _modelview);
    } else if (dynamic_cast<SgTextureCard*>(d)) {
      _GetTextureCardRenderer()->DrawTextureCard(
          std::static_pointer_cast<SgTextureCard>(v.drawable), _opacity, _projection * _modelview);
    } else if (dynamic_cast<SgGroup*>(d)) {
      _DrawGroup(std::static_pointer_cast<SgGroup>(v.drawable));
    } else if (dynamic_cast<SgShaderRect*>(d)) {
      _GetShaderRectRenderer()->DrawShaderRect(std::static_pointer_cast<SgShaderRect>(v.drawable),
                                               _opacity, _projection * _modelview);
    }
    // Any other kind draws nothing.
  }
  _modelview = savedModelview;
  _opacity = savedOpacity;
}

// The 128 by 128 size is provisional: _DrawGroupToTexture resizes before it draws.
GLRenderer::GroupInfo::GroupInfo(const std::shared_ptr<GLContext>& context)
    : framebuffer(context, true, 128, 128, GL_RGBA, false) {}

// Adds up the points versions of the paths below a drawable, descending through groups; other
// kinds count 0. Wraparound is harmless, as the sum is only compared for equality. Children must
// not be null.
unsigned long GLRenderer::PointsSum(const SgDrawable& drawable) {
  if (auto* path = dynamic_cast<const SgPath*>(&drawable))
    return static_cast<unsigned long>(path->GetPointsVersion());
  unsigned long sum = 0;
  if (auto* group = dynamic_cast<const SgGroup*>(&drawable))
    for (const std::shared_ptr<SgDrawable>& child : group->_children.Get()) sum += PointsSum(*child);
  return sum;
}

void GLRenderer::_CleanGroupInfo(const RefPtr<GroupInfo>& info) {
  if (info) info->framebuffer.DeleteFBO();
}

// Uses a list of its own, because _visits is still being walked by Draw when a group is reached.
void GLRenderer::_DrawGroupChildren(const std::shared_ptr<SgGroup>& group) {
  SgSceneTraverser::Traversal children = TraverseGroupChildren(group);
  _DrawTraversal(children);
  ReleaseVisits(&children);
}

RefPtr<GLPathRenderer> GLRenderer::_GetPathRenderer() {
  if (!_pathRenderer)
    _pathRenderer = GLPathRenderer::New(
        _context, GLProgram::New(ReadResource("path.vs"), ReadResource("path.fs"), ""), false);
  return _pathRenderer;
}

RefPtr<GLTextRenderer> GLRenderer::_GetTextRenderer() {
  if (!_textRenderer)
    _textRenderer = GLTextRenderer::New(
        _context, GLProgram::New(ReadResource("text.vs"), ReadResource("text.fs"), ""));
  return _textRenderer;
}

void GLRenderer::_DrawGroup(const std::shared_ptr<SgGroup>& group) {
  if (!std::as_const(group->_textureCacheHint).Get()) return;
  _groupInfo.Clean(&GLRenderer::_CleanGroupInfo);
  RefPtr<GroupInfo> info = _groupInfo.Get(WeakPtr<SgGroup>(group.get()), _context);
  const unsigned long version = group->GetVersion();
  const unsigned long points = PointsSum(*group);
  const bool still = version == info->lastVersion && points == info->lastPoints;
  // A change adds 5 and a still visit takes 1 away, within 0 to 30. One change from 0 gives 5, so
  // the texture is used from the fifth still visit on; after long animation it takes 30.
  info->changeCounter = std::clamp(info->changeCounter + (still ? -1 : 5), 0, 30);
  info->lastVersion = version;
  info->lastPoints = points;
  if (!(info->changeCounter > 0)) _DrawTextureCachedGroup(group);
  else _DrawGroupChildren(group);
}

// Relies on _DrawGroup having just stored lastPoints. Whenever the texture can't be used or made,
// the children are drawn directly instead.
void GLRenderer::_DrawTextureCachedGroup(const std::shared_ptr<SgGroup>& group) {
  RefPtr<GroupInfo> info = _groupInfo.Get(WeakPtr<SgGroup>(group.get()), _context);
  const Box own = group->GetUntransformedBounds();
  // The margin gives room to drawing that reaches past the bounds: 100 by 50 units become 116 by
  // 66, hence 232 by 132 texels.
  const Box bounds(own.min - Vec3(8, 8, 8), own.max + Vec3(8, 8, 8));
  // Two texels a unit must fit the GL's largest texture; empty or
  // non-finite bounds give no texture at all.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  const double w = double(bounds.max.x) - double(bounds.min.x);
  const double h = double(bounds.max.y) - double(bounds.min.y);
  // The ranges are negated so that NaN is rejected too, and the lower limit of 1 keeps the
  // truncated texture size from being 0.
  if (own.IsEmpty() || !(2 * w >= 1 && 2 * w <= largest) || !(2 * h >= 1 && 2 * h <= largest)) {
    _DrawGroupChildren(group);
    return;
  }
  const unsigned long version = group->GetVersion();
  if (info->textureVersion != version || info->texturePoints != info->lastPoints ||
      !info->framebuffer.IsComplete()) {
    // With the budget spent, the texture versions are left alone, so a later frame tries again.
    if (_textureRendersLeft <= 0) {
      _DrawGroupChildren(group);
      return;
    }
    --_textureRendersLeft;
    if (!_DrawGroupToTexture(group, bounds, info)) {
      _DrawGroupChildren(group);
      return;
    }
    info->textureVersion = version;
    info->texturePoints = info->lastPoints;
  }
  info->framebuffer.DrawQuadBlended(Vec2(bounds.min.x, bounds.min.y),
                                    Vec2(bounds.max.x, bounds.max.y), _projection * _modelview,
                                    _opacity);
}

bool GLRenderer::_DrawGroupToTexture(const std::shared_ptr<SgGroup>& group, const Box& bounds,
                                     const RefPtr<GroupInfo>& info) {
  const double savedOpacity = _opacity;
  // Children are drawn at full opacity and the group's own is applied once, to the finished quad;
  // a texture therefore stays usable when only that opacity changes.
  _opacity = 1.0;
  GLSavedBlendFunction savedBlend;
  // Colour multiplied by alpha, and alpha accumulating coverage.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  const Mat4 savedProjection = _projection;
  const float minx = bounds.min.x, maxx = bounds.max.x, miny = bounds.min.y, maxy = bounds.max.y;
  // Maps the bounds to clip space: with x from -8 to 108, -8 gives (-16 - 100) / 116 = -1 and 108
  // gives (216 - 100) / 116 = 1.
  Mat4 ortho = Mat4::Identity();
  ortho(0, 0) = 2 / (maxx - minx);
  ortho(0, 3) = -(minx + maxx) / (maxx - minx);
  ortho(1, 1) = 2 / (maxy - miny);
  ortho(1, 3) = -(miny + maxy) / (maxy - miny);
  ortho(2, 2) = -1;
  _projection = ortho;
  const Mat4 savedModelview = _modelview;
  // Children are drawn in the group's own coordinates, so moving the group does not outdate the
  // texture.
  _modelview = Mat4::Identity();

  const double w = double(maxx) - double(minx), h = double(maxy) - double(miny);
  const unsigned textureWidth = unsigned(2 * w), textureHeight = unsigned(2 * h);
  info->framebuffer.Resize(textureWidth, textureHeight);
  info->framebuffer.Bind();
  const bool complete = info->framebuffer.IsComplete();
  // The path renderer sizes its hairlines and edge fades by the target's
  // pixels: the texture's while drawing into it, the view's after.
  RefPtr<GLPathRenderer> paths = _GetPathRenderer();
  const int savedWidth = paths->_width, savedHeight = paths->_height;
  paths->_width = int(textureWidth);
  paths->_height = int(textureHeight);
  // An incomplete framebuffer skips the drawing but still passes through the restoring steps
  // below.
  if (complete) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    _DrawGroupChildren(group);
  }
  paths->_width = savedWidth;
  paths->_height = savedHeight;
  info->framebuffer.Unbind();

  _projection = savedProjection;
  _modelview = savedModelview;
  _opacity = savedOpacity;
  return complete;
}

RefPtr<GLTextureCardRenderer> GLRenderer::_GetTextureCardRenderer() {
  if (!_textureCardRenderer)
    _textureCardRenderer = GLTextureCardRenderer::New(
        _context,
        GLProgram::New(ReadResource("textureCard.vs"), ReadResource("textureCard.fs"), ""));
  return _textureCardRenderer;
}

std::shared_ptr<GLShaderRectRenderer> GLRenderer::_GetShaderRectRenderer() {
  if (!_shaderRectRenderer) _shaderRectRenderer = GLShaderRectRenderer::New(_context);
  return _shaderRectRenderer;
}
