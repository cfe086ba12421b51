#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "TestLeaf.h"
#include "sg/Group.h"

namespace {

const Box kUnit(Vec3(0, 0, 0), Vec3(1, 1, 1));

TEST(SgDrawable, NewDrawableDefaultsAndCount) {
  unsigned long before = SgDrawable::GetDrawableCount();
  {
    std::shared_ptr<TestLeaf> d = TestLeaf::New();
    EXPECT_EQ(SgDrawable::GetDrawableCount(), before + 1);
    EXPECT_EQ(Read(d->_opacity), 1.0);
    EXPECT_EQ(d->GetTranslate(), Vec3(0, 0, 0));
    EXPECT_EQ(Read(d->_scale), Vec3(1, 1, 1));
    EXPECT_TRUE(Read(d->_rotate) == quat(1, Vec3(0, 0, 0)));
    EXPECT_EQ(d->GetGlow(), 0.0);
    EXPECT_EQ(d->GetBlur(), 0.0);
    EXPECT_EQ(d->GetShadow(), 0.0);
    EXPECT_EQ(d->GetVersion(), 1u);
    EXPECT_EQ(SgGroup::New()->GetDebugName(), "Untitled Group");
  }
  EXPECT_EQ(SgDrawable::GetDrawableCount(), before);
}

// Every setter: the same value keeps the version, a new one raises it by one
// (a NaN is always new), and the change climbs to every ancestor.
TEST(SgDrawable, SettersRaiseVersionsOnlyOnAChange) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::function<void(SgDrawable&)> same, change;
    int again;  // version rise when the change is made a second time
  };
  const Case cases[] = {
      {"opacity", [](SgDrawable& d) { d.SetOpacity(1); }, [](SgDrawable& d) { d.SetOpacity(0.5); }, 0},
      {"opacity NaN", [](SgDrawable& d) { d.SetOpacity(1); }, [&](SgDrawable& d) { d.SetOpacity(nan); }, 1},
      {"translate", [](SgDrawable& d) { d.SetTranslate(Vec3(0, 0, 0)); },
       [](SgDrawable& d) { d.SetTranslate(Vec3(1, 0, 0)); }, 0},
      {"translate NaN", [](SgDrawable& d) { d.SetTranslate2(Vec2(0, 0)); },
       [&](SgDrawable& d) { d.SetTranslate(Vec3(0, float(nan), 0)); }, 1},
      {"translate2", [](SgDrawable& d) { d.Translate2(Vec2(0, 0)); },
       [](SgDrawable& d) { d.Translate2(Vec2(0, 1)); }, 1},
      {"scale", [](SgDrawable& d) { d.Scale1(1); }, [](SgDrawable& d) { d.SetScale(Vec3(1, 2, 1)); }, 0},
      {"uniform scale", [](SgDrawable& d) { d.SetUniformScale(1); },
       [](SgDrawable& d) { d.SetUniformScale(3); }, 0},
      {"rotate", [](SgDrawable& d) { d.SetRotate(quat()); }, [](SgDrawable& d) { d.SetRotateZ(1); }, 0},
      {"glow", [](SgDrawable& d) { d.SetGlow(0); }, [](SgDrawable& d) { d.SetGlow(2); }, 0},
      {"blur", [](SgDrawable& d) { d.SetBlur(0); }, [](SgDrawable& d) { d.SetBlur(2); }, 0},
      {"shadow", [](SgDrawable& d) { d.SetShadow(0); }, [&](SgDrawable& d) { d.SetShadow(nan); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // root -> a -> leaf and root -> b -> leaf: the root is reached twice.
    std::shared_ptr<SgGroup> root = SgGroup::New(), a = SgGroup::New(), b = SgGroup::New();
    std::shared_ptr<TestLeaf> leaf = TestLeaf::New();
    root->Insert(a);
    root->Insert(b);
    a->Insert(leaf);
    b->Insert(leaf);
    unsigned long leafV = leaf->GetVersion(), aV = a->GetVersion(), rootV = root->GetVersion();
    c.same(*leaf);
    EXPECT_EQ(leaf->GetVersion(), leafV);
    EXPECT_EQ(root->GetVersion(), rootV);
    c.change(*leaf);
    EXPECT_EQ(leaf->GetVersion(), leafV + 1);
    EXPECT_EQ(a->GetVersion(), aV + 1);
    EXPECT_EQ(root->GetVersion(), rootV + 2);
    c.change(*leaf);  // again: only a NaN or a relative change counts
    EXPECT_EQ(leaf->GetVersion(), leafV + 1 + c.again);
  }
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  d->SetDebugName("named");
  EXPECT_EQ(d->GetVersion(), 1u);
  EXPECT_EQ(d->GetDebugName(), "named");
}

TEST(SgDrawable, TransformsMapPointsBothWays) {
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  d->SetTranslate(Vec3(1, 1, 5));
  d->SetTranslate2(Vec2(2, 3));
  EXPECT_EQ(d->GetTranslate(), Vec3(2, 3, 0));
  d->SetTranslate(Vec3(1, 1, 5));
  d->Translate2(Vec2(2, 3));
  EXPECT_EQ(d->GetTranslate(), Vec3(3, 4, 5));

  d->SetTranslate(Vec3(1, 0, 0));
  d->SetUniformScale(2);
  EXPECT_EQ(d->ToGlobal(Vec3(1, 1, 1)), Vec3(3, 2, 2));
  EXPECT_EQ(d->ToLocal(Vec3(3, 2, 2)), Vec3(1, 1, 1));
  d->Scale1(1.5);
  EXPECT_EQ(Read(d->_scale), Vec3(3, 3, 3));

  std::shared_ptr<TestLeaf> r = TestLeaf::New();
  r->SetRotateZ(M_PI / 2);
  quat q = Read(r->_rotate);
  EXPECT_EQ(q.w, float(std::cos(double(float(M_PI / 2) * 0.5f))));
  EXPECT_EQ(q.v, Vec3(0, 0, float(std::sin(double(float(M_PI / 2) * 0.5f)))));
  Vec3 p = r->ToGlobal(Vec3(1, 0, 0));
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1, 1e-6);
  EXPECT_NEAR(p.z, 0, 1e-6);
  Vec3 back = r->ToLocal(p);
  EXPECT_NEAR(back.x, 1, 1e-6);
  EXPECT_NEAR(back.y, 0, 1e-6);
  // An unnormalised quaternion of length 2 also scales by 4.
  r->SetRotate(quat(2, Vec3(0, 0, 0)));
  EXPECT_EQ(r->ToGlobal(Vec3(1, 0, 0)), Vec3(4, 0, 0));
  EXPECT_EQ(r->ToLocal(Vec3(4, 0, 0)), Vec3(1, 0, 0));
}

TEST(SgDrawable, BoundsAreCachedPerVersion) {
  std::shared_ptr<TestLeaf> d = TestLeaf::New(kUnit);
  d->SetTranslate(Vec3(1, 0, 0));
  d->SetUniformScale(2);
  EXPECT_EQ(d->GetBounds(), Box(Vec3(1, 0, 0), Vec3(3, 2, 2)));
  EXPECT_EQ(d->GetUntransformedBounds(), kUnit);
  EXPECT_EQ(d->boundsComputed, 1);
  d->SetBox(Box(Vec3(0, 0, 0), Vec3(2, 2, 2)));
  EXPECT_EQ(d->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(2, 2, 2)));
  EXPECT_EQ(d->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(2, 2, 2)));
  EXPECT_EQ(d->boundsComputed, 2);

  // Empty own bounds stay the empty box itself, whatever the transform.
  std::shared_ptr<TestLeaf> empty = TestLeaf::New();
  empty->SetTranslate(Vec3(5, 5, 5));
  EXPECT_EQ(empty->GetBounds(), Box());

  // A rotated box gets the box around its turned corners.
  std::shared_ptr<TestLeaf> turned = TestLeaf::New(Box(Vec3(0, 0, 0), Vec3(2, 1, 0)));
  turned->SetRotate(quat(0, Vec3(0, 0, 1)));  // half a turn about z
  EXPECT_EQ(turned->GetBounds(), Box(Vec3(-2, -1, 0), Vec3(0, 0, 0)));
}

// The group unites its children's boxes in its own space.
TEST(SgGroup, BoundsUniteTheChildrenInTheGroupsSpace) {
  std::shared_ptr<SgGroup> g = SgGroup::New();
  EXPECT_EQ(g->GetBounds(), Box());
  std::shared_ptr<TestLeaf> a = TestLeaf::New(kUnit), b = TestLeaf::New(kUnit), e = TestLeaf::New();
  b->SetTranslate(Vec3(2, 0, 0));
  g->Insert(a);
  g->Insert(e);
  g->Insert(b);
  g->SetUniformScale(2);
  EXPECT_EQ(g->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(3, 1, 1)));
  EXPECT_EQ(g->GetBounds(), Box(Vec3(0, 0, 0), Vec3(6, 2, 2)));
  b->SetTranslate(Vec3(4, 0, 0));  // a child's change reaches the group's cache
  EXPECT_EQ(g->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(5, 1, 1)));
}

TEST(SgDrawable, PickingTakesTheNearestHitAndKeepsTheEarlierOnATie) {
  std::shared_ptr<TestLeaf> leaf = TestLeaf::New(kUnit);
  const Ray down(Vec3(0.5, 0.5, -2), Vec3(0, 0, 1));
  double t = -1;
  EXPECT_EQ(leaf->RayCast(down, &t), leaf);
  EXPECT_EQ(t, 2);
  EXPECT_TRUE(leaf->IntersectsRay(down));

  // Opacity exactly 0 is skipped with t untouched; any other is tested.
  leaf->SetOpacity(0);
  t = -1;
  EXPECT_EQ(leaf->RayCast(down, &t), nullptr);
  EXPECT_EQ(t, -1);
  leaf->SetOpacity(0.0001);
  EXPECT_EQ(leaf->RayCast(down, &t), leaf);

  // Parameters in a child's space are parameters along the caller's ray.
  std::shared_ptr<SgGroup> g = SgGroup::New(), inner = SgGroup::New();
  std::shared_ptr<TestLeaf> far = TestLeaf::New(kUnit), near = TestLeaf::New(kUnit),
                            tieA = TestLeaf::New(kUnit), tieB = TestLeaf::New(kUnit);
  far->SetTranslate(Vec3(0, 0, 3));
  near->SetUniformScale(0.5);
  near->SetTranslate(Vec3(0.25, 0.25, 1));
  inner->Insert(near);
  g->Insert(far);
  g->Insert(inner);
  EXPECT_EQ(g->RayCast(down, &t), near);  // the deepest drawable, not the inner group
  EXPECT_EQ(t, 3);
  EXPECT_FALSE(g->IntersectsRay(Ray(Vec3(5, 5, -2), Vec3(0, 0, 1))));
  EXPECT_EQ(g->RayCast(Ray(Vec3(5, 5, -2), Vec3(0, 0, 1)), &t), nullptr);
  EXPECT_EQ(t, 3.4028234663852886e+38);

  std::shared_ptr<SgGroup> ties = SgGroup::New();
  ties->Insert(tieA);
  ties->Insert(tieB);
  EXPECT_EQ(ties->RayCast(down, &t), tieA);
}

// Records what listeners hear, in order.
class Recorder : public SgGroup::Listener {
public:
  explicit Recorder(std::vector<std::string>* log, std::string name) : _log(log), _name(std::move(name)) {}
  void DrawableRemoved(WeakPtr<SgDrawable> d) override {
    _log->push_back(_name + ":" + (d ? d->GetDebugName() : "dead"));
  }

private:
  std::vector<std::string>* _log;
  std::string _name;
};

std::shared_ptr<TestLeaf> Named(const char* name) {
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  d->SetDebugName(name);
  return d;
}

TEST(SgGroup, InsertRemoveAndClearKeepParentLinksAndTellListeners) {
  std::vector<std::string> log;
  Recorder r1(&log, "r1");
  auto r2 = std::make_unique<Recorder>(&log, "r2");
  std::shared_ptr<SgGroup> g = SgGroup::New();
  g->AddListener(WeakPtr<SgGroup::Listener>(&r1));
  g->AddListener(WeakPtr<SgGroup::Listener>(r2.get()));
  g->AddListener(WeakPtr<SgGroup::Listener>(&r1));  // once only
  std::shared_ptr<TestLeaf> a = Named("a"), b = Named("b"), c = Named("c");
  WeakPtr<SgGroup> self(g.get());

  g->Insert(a);
  unsigned long v = g->GetVersion();
  g->Insert(a);  // already a child
  EXPECT_EQ(g->GetVersion(), v);
  EXPECT_EQ(a->GetParents().size(), 1u);
  g->Insert(b);
  g->Insert(c);
  EXPECT_TRUE(log.empty());  // insertion tells nobody

  v = g->GetVersion();
  g->Remove(Named("stranger"));
  EXPECT_EQ(g->GetVersion(), v);
  EXPECT_TRUE(log.empty());

  g->Remove(b);
  EXPECT_EQ(g->GetVersion(), v + 1);
  EXPECT_TRUE(b->GetParents().empty());
  ASSERT_EQ(Read(g->_children).size(), 2u);
  EXPECT_EQ(Read(g->_children)[0], a);
  EXPECT_EQ(Read(g->_children)[1], c);
  // Both listeners heard, in the set's order.
  std::vector<std::string> expected =
      WeakPtr<SgGroup::Listener>(&r1) < WeakPtr<SgGroup::Listener>(r2.get())
          ? std::vector<std::string>{"r1:b", "r2:b"}
          : std::vector<std::string>{"r2:b", "r1:b"};
  EXPECT_EQ(log, expected);

  // Clear: a dead listener is skipped; each child once per live listener,
  // in child order; the version rises once.
  r2.reset();
  log.clear();
  g->Insert(b);
  v = g->GetVersion();
  g->Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"r1:a", "r1:c", "r1:b"}));
  EXPECT_EQ(g->GetVersion(), v + 1);
  EXPECT_TRUE(Read(g->_children).empty());
  for (auto& d : {a, b, c}) EXPECT_TRUE(d->GetParents().empty());
  v = g->GetVersion();
  g->Clear();  // empty: nothing happens
  EXPECT_EQ(g->GetVersion(), v);

  // A dying group clears itself: its listeners hear of its children, and
  // the children lose the link.
  log.clear();
  {
    std::shared_ptr<SgGroup> doomed = SgGroup::New();
    doomed->AddListener(WeakPtr<SgGroup::Listener>(&r1));
    doomed->Insert(a);
    EXPECT_EQ(a->GetParents().size(), 1u);
  }
  EXPECT_TRUE(a->GetParents().empty());
  EXPECT_EQ(log, (std::vector<std::string>{"r1:a"}));
}

TEST(SgGroup, InsertRefusesToMakeTheGraphCyclic) {
  std::shared_ptr<SgGroup> root = SgGroup::New(), mid = SgGroup::New(), low = SgGroup::New();
  root->Insert(mid);
  mid->Insert(low);
  for (const std::shared_ptr<SgGroup>& ancestor : {low, mid, root}) {
    unsigned long v = low->GetVersion();
    testing::internal::CaptureStdout();
    low->Insert(ancestor);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Status: refused to insert"), std::string::npos) << out;
    EXPECT_TRUE(Read(low->_children).empty());
    EXPECT_EQ(low->GetVersion(), v);
  }
  // A drawable shared below two branches is no cycle.
  std::shared_ptr<SgGroup> side = SgGroup::New();
  root->Insert(side);
  side->Insert(low);
  EXPECT_EQ(low->GetParents().size(), 2u);
  EXPECT_FALSE(root->WouldCycle(low.get()));
}

TEST(SgGroupDeathTest, NullChildIsFatal) {
  std::shared_ptr<SgGroup> g = SgGroup::New();
  EXPECT_DEATH(g->Insert(nullptr), "Assertion failed: p in ");
  EXPECT_DEATH(g->Remove(nullptr), "Assertion failed: p in ");
}

// Commit copies only changed drawables, and everything that changed below
// a committed root.
TEST(SgDrawable, CommitCopiesOnlyWhatChanged) {
  std::shared_ptr<SgGroup> root = SgGroup::New(), clean = SgGroup::New();
  std::shared_ptr<TestLeaf> leaf = TestLeaf::New(), other = TestLeaf::New();
  root->Insert(clean);
  clean->Insert(other);
  root->Insert(leaf);
  root->Commit();
  EXPECT_FALSE(root->_children.IsDirty());

  leaf->SetTranslate(Vec3(1, 2, 3));
  root->Commit();
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(leaf->GetTranslate(), Vec3(1, 2, 3));
  }
  // A state written behind the drawable's back (no invalidation) is not
  // copied while the drawable is clean.
  other->_translate.Set(Vec3(9, 9, 9));
  root->Commit();
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(other->GetTranslate(), Vec3(0, 0, 0));
  }
  EXPECT_TRUE(other->_translate.IsDirty());

  // The hint raises no version but reaches the drawing side at the next
  // commit of the root.
  unsigned long v = clean->GetVersion(), rootV = root->GetVersion();
  clean->SetTextureCacheHint(true);
  EXPECT_EQ(clean->GetVersion(), v);
  EXPECT_EQ(root->GetVersion(), rootV);
  root->Commit();
  {
    SgStateBase::RenderScope scope;
    EXPECT_TRUE(Read(clean->_textureCacheHint));
    EXPECT_EQ(clean->GetVersion(), v);
  }
}

// Each side gets bounds of its own copies.
TEST(SgDrawable, BoundsCachesArePerSide) {
  std::shared_ptr<SgGroup> g = SgGroup::New();
  std::shared_ptr<TestLeaf> leaf = TestLeaf::New(kUnit);
  g->Insert(leaf);
  g->Commit();
  leaf->SetTranslate(Vec3(10, 0, 0));
  EXPECT_EQ(g->GetBounds(), Box(Vec3(10, 0, 0), Vec3(11, 1, 1)));
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(g->GetBounds(), kUnit);
  }
  EXPECT_EQ(g->GetBounds(), Box(Vec3(10, 0, 0), Vec3(11, 1, 1)));
  g->Commit();
  SgStateBase::RenderScope scope;
  EXPECT_EQ(g->GetBounds(), Box(Vec3(10, 0, 0), Vec3(11, 1, 1)));
}

TEST(SgDrawable, DotTextOfASmallScene) {
  std::shared_ptr<TestLeaf> lone = TestLeaf::New();
  lone->SetDebugName("Unknown Drawable");
  EXPECT_EQ(lone->GetDot(), "digraph scene {\n  drawable_0 [label=\"Unknown Drawable\"];\n}\n");

  // A group holding a path-like leaf and a second group that holds a text;
  // the leaf is also shared by the inner group: printed once, two edges.
  std::shared_ptr<SgGroup> g = SgGroup::New(), inner = SgGroup::New();
  std::shared_ptr<TestLeaf> path = Named("path"), text = Named("text");
  inner->SetDebugName("inner \"group\"");  // labels are not escaped
  g->Insert(path);
  g->Insert(inner);
  inner->Insert(text);
  inner->Insert(path);
  EXPECT_EQ(g->GetDot(),
            "digraph scene {\n"
            "  drawable_0 [label=\"Untitled Group\"];\n"
            "  drawable_1 [label=\"path\"];\n"
            "  drawable_2 [label=\"inner \"group\"\"];\n"
            "  drawable_3 [label=\"text\"];\n"
            "  drawable_2 -> drawable_3;\n"
            "  drawable_2 -> drawable_1;\n"
            "  drawable_0 -> drawable_1;\n"
            "  drawable_0 -> drawable_2;\n"
            "}\n");
}

}  // namespace
