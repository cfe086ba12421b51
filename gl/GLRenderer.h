// The OpenGL renderer: draws a scene graph's frame. Each Draw flattens the
// scene under a root into visits (sg/SceneTraverser.h), sorts them by depth
// and hands each to the renderer of its kind: paths, text, texture cards
// and shader rectangles each have one, made at first use and kept for the
// renderer's life, all sharing one program record (GLContext).
//
// Coordinates: the origin is the centre of the view, y points up, one unit
// is one pixel, and depths from -10 to 10 are drawn. No depth test is used:
// the sorted order decides what lies on top, nearer (larger z) over farther.
// Blending (source alpha, one minus source alpha) and line smoothing are set
// once, by New.
//
// The depth order is a strict weak ordering: visits are taken in order of
// z, and the visits within 1e-4 of the smallest z not yet placed form one
// tier, drawn in sequence-number order (ties in list order); then the next
// tier. So visits at one depth keep their traversal order and nearer ones
// are drawn later, and sorting never sees an inconsistent comparison.
//
// Threads: SetSize, Clear, Draw and everything they reach run on the
// drawing thread with the context current. With sgMultithread set, Draw
// marks its thread as rendering for the frame (holding the frame lock, so no
// commit overlaps it) and reads only committed scene-graph copies; what the
// frame held is handed to the release queue, so no drawable dies on the
// drawing side. The four flags may be written from any thread; each call
// reads them once.
#pragma once

#include <atomic>
#include <memory>

#include "geom/Box.h"
#include "gl/GLFramebuffer.h"
#include "gl/GLProgram.h"
#include "gl/Renderer.h"
#include "math/Mat.h"
#include "sg/SceneTraverser.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class GLPathRenderer;
class GLTextRenderer;
class GLTextureCardRenderer;
class GLShaderRectRenderer;
class SgGroup;

class GLRenderer : public Renderer {
public:
  // Sets line smoothing and blending on the current context, makes the
  // renderer and sizes it to width x height; x and y are not used.
  static std::shared_ptr<GLRenderer> New(float x, float y, float width, float height);
  ~GLRenderer() override;

  // The viewport becomes max(1, width) x max(1, height), truncated to whole
  // pixels, with the centred projection of the untruncated size; the path
  // renderer (made now if needed) takes the viewport as its target size. A
  // size equal to the applied one (compared as floats) changes nothing and
  // makes no GL call.
  void SetSize(float width, float height) override;
  // Clears the colour buffer to the colour with alpha 0; nothing at all
  // while conservativeRedraw is set. The depth buffer is never cleared.
  void Clear(const Color& color) override;
  // Draws the scene under root over what the picture holds.
  void Draw(const std::shared_ptr<SgDrawable>& root) override;
  // Prints "OpenGL error during rendering" when the GL has an error queued
  // (one is taken per call).
  void CheckErrors() override;

  // Draws an already sorted visit list under the current modelview and
  // opacity, each visit's own multiplied in; restores both after.
  void _DrawTraversal(const SgSceneTraverser::Traversal& visits);
  // The texture cache of a hinted group: the picture of its children
  // rendered once into a framebuffer texture, at two texels per unit over
  // its bounds grown by 8, and shown as one quad while the group stays
  // still. The record lives from the group's first hinted draw until a
  // draw of any hinted group after its death, which deletes its GL objects.
  struct GroupInfo : public PtrBase {
    explicit GroupInfo(const std::shared_ptr<GLContext>& context);
    // The group version (and points sum, below) the texture holds.
    unsigned long textureVersion = 0;
    GLFramebuffer framebuffer;
    // How recently and how often the group changed, 0 to 30: 0 draws from
    // the texture.
    int changeCounter = 1;
    // The group version seen at the last frame that drew the group.
    unsigned long lastVersion = 0;
    // The sum of the points versions of the paths below the group, at the
    // texture and at the last frame: points added one at a time raise no
    // version, but do change the picture.
    unsigned long texturePoints = 0;
    unsigned long lastPoints = 0;
  };

  // A group visit, with _modelview and _opacity the group's. A group
  // without the texture-cache hint draws nothing itself (the traversal
  // visited its children). A hinted one counts its changes: seen with a
  // new version (or new points below it) the counter rises by 5, else falls
  // by 1, kept within 0 to 30; at 0 the group is drawn from its texture,
  // otherwise its children are drawn directly. So a new group is cached
  // from its seventh still frame, a change keeps it out for five frames and
  // frequent changes for up to thirty.
  void _DrawGroup(const std::shared_ptr<SgGroup>& group);
  // Draws the group from its texture, rendering the texture first when the
  // group changed since. At most maxTextureRendersPerFrame textures are
  // rendered in one frame: groups that fall still together (a patch just
  // loaded) enter the cache over the following frames, drawn directly until
  // their turn, so that no frame pays for all of them. A group whose texture would exceed
  // GL_MAX_TEXTURE_SIZE on a side, whose bounds are empty or whose
  // framebuffer is incomplete is drawn directly instead.
  void _DrawTextureCachedGroup(const std::shared_ptr<SgGroup>& group);
  // Renders the children into info's framebuffer over the bounds'
  // rectangle (depths -1 to 1 kept), premultiplied; restores the blend
  // function, projection, modelview, opacity and viewport. False, with
  // nothing drawn, when the framebuffer is incomplete.
  bool _DrawGroupToTexture(const std::shared_ptr<SgGroup>& group, const Box& bounds,
                           const RefPtr<GroupInfo>& info);
  // The children of the group drawn directly.
  void _DrawGroupChildren(const std::shared_ptr<SgGroup>& group);
  // Deletes a dead group's GL objects (the function handed to Clean).
  static void _CleanGroupInfo(const RefPtr<GroupInfo>& info);
  // The sum of the points versions of the paths in the subtree.
  static unsigned long PointsSum(const SgDrawable& drawable);

  // The per-kind renderers, made on first use.
  RefPtr<GLPathRenderer> _GetPathRenderer();
  RefPtr<GLTextRenderer> _GetTextRenderer();
  RefPtr<GLTextureCardRenderer> _GetTextureCardRenderer();
  std::shared_ptr<GLShaderRectRenderer> _GetShaderRectRenderer();

  // Sorts visits into drawing order (the header's depth order). Stable:
  // visits with the same tier and sequence number keep their list order.
  static void SortVisits(SgSceneTraverser::Traversal* visits);
  // Hands a visit list's references to the release queue when the calling
  // thread is marked as rendering, else drops them; the list keeps its
  // capacity.
  static void ReleaseVisits(SgSceneTraverser::Traversal* visits);

  int GetWidth() const { return _width; }
  int GetHeight() const { return _height; }
  const Mat4& GetProjection() const { return _projection; }

  // Set by the view. debugRedraw and gpuEffects are read by nothing here;
  // conservativeRedraw makes Clear do nothing; sgMultithread makes Draw mark
  // its thread as rendering.
  std::atomic<bool> debugRedraw{false};
  std::atomic<bool> conservativeRedraw{false};
  std::atomic<bool> sgMultithread{true};
  std::atomic<bool> gpuEffects{true};

  // Textures rendered in one frame at most (a benchmark may lift it).
  int maxTextureRendersPerFrame = 1;
  int _textureRendersLeft = 1;  // in the frame being drawn

  // Destroyed in reverse order: the per-kind renderers, then the context.
  std::shared_ptr<GLContext> _context;
  int _width = 0, _height = 0;  // the applied viewport
  double _opacity = 1.0;        // accumulated down the current traversal
  RefPtr<GLPathRenderer> _pathRenderer;
  RefPtr<GLTextRenderer> _textRenderer;
  RefPtr<GLTextureCardRenderer> _textureCardRenderer;
  std::shared_ptr<GLShaderRectRenderer> _shaderRectRenderer;
  Mat4 _projection = Mat4::Identity();
  Mat4 _modelview = Mat4::Identity();  // accumulated down the current traversal

private:
  GLRenderer();

  SgSceneTraverser::Traversal _visits;  // the frame's list, reused

public:
  // The records of hinted groups; last, so they go first.
  DerivedDataMap<SgGroup, GroupInfo> _groupInfo;
};
