#include "geom/Voronoi.h"
#include "geom/VoronoiDiagramGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Seg {
  float x1, y1, x2, y2;
  bool operator==(const Seg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "(" << s.x1 << ", " << s.y1 << ")-(" << s.x2 << ", " << s.y2 << ")";
}

struct P {
  float x, y;
};

std::vector<Seg> Diagram(const std::vector<P>& sites, float minX, float maxX, float minY, float maxY,
                         VoronoiDiagramGenerator* g = nullptr) {
  std::vector<float> xs, ys;
  for (const P& p : sites) xs.push_back(p.x), ys.push_back(p.y);
  VoronoiDiagramGenerator local;
  if (!g) g = &local;
  EXPECT_TRUE(g->generateVoronoi(sites.empty() ? nullptr : xs.data(), sites.empty() ? nullptr : ys.data(),
                                 int(sites.size()), minX, maxX, minY, maxY, 0));
  std::vector<Seg> out;
  Seg s;
  g->resetIterator();
  while (g->getNext(s.x1, s.y1, s.x2, s.y2)) out.push_back(s);
  return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(VoronoiDiagramGenerator, InputsWithoutABisectorGiveNothing) {
  const std::vector<std::vector<P>> cases = {
      {},                                // nothing to read
      {{1, 2}},                          // one site
      {{1, 2}, {1, 2}, {1, 2}},          // one site, repeated
      {{kNaN, 0}, {3, kInf}, {-1, -1}},  // one usable site
  };
  for (const auto& sites : cases) EXPECT_TRUE(Diagram(sites, -5, 5, -5, 5).empty()) << sites.size();
}

// Two sites: their bisector over the whole box, once for each of its two
// half-edges on the final beach line. The box corners may come in either
// order, and unusable or repeated sites change nothing.
TEST(VoronoiDiagramGenerator, TwoSitesGiveTheirBisectorTwice) {
  const std::vector<Seg> expected = {{1, -5, 1, 5}, {1, -5, 1, 5}};
  EXPECT_EQ(Diagram({{0, 0}, {2, 0}}, -5, 5, -5, 5), expected);
  EXPECT_EQ(Diagram({{0, 0}, {2, 0}}, 5, -5, 5, -5), expected);
  EXPECT_EQ(Diagram({{2, 0}, {kNaN, 1}, {0, 0}, {2, 0}}, -5, 5, 5, -5), expected);

  // A diagonal pair: the bisector x + y = 1 (a = b = 1, walked in y).
  std::vector<Seg> diagonal = Diagram({{0, 0}, {1, 1}}, -5, 5, -5, 5);
  ASSERT_EQ(diagonal.size(), 2u);
  EXPECT_EQ(diagonal[0], diagonal[1]);
  EXPECT_EQ(diagonal[0], (Seg{5, -4, -4, 5}));
}

// Sites on one horizontal line: no circle event, only vertical bisectors over
// the box's full height, each twice; the final beach line is clipped left to
// right and the output comes out in the reverse order.
TEST(VoronoiDiagramGenerator, SitesOnAHorizontalLine) {
  EXPECT_EQ(Diagram({{3, 0}, {0, 0}, {1, 0}}, -4, 4, -2, 2),
            (std::vector<Seg>{{0.5f, -2, 0.5f, 2}, {2, -2, 2, 2}, {2, -2, 2, 2}, {0.5f, -2, 0.5f, 2}}));
}

// All sites on one vertical line: the x extent is zero, so every beach-line
// lookup falls into the first bucket, and the diagram still comes out right.
TEST(VoronoiDiagramGenerator, SitesOnAVerticalLine) {
  std::vector<Seg> out = Diagram({{0, 3}, {0, 0}, {0, 1}}, -4, 4, -4, 4);
  std::vector<float> ys;
  for (const Seg& s : out) {
    EXPECT_EQ(s.y1, s.y2) << s;
    EXPECT_EQ(std::min(s.x1, s.x2), -4) << s;
    EXPECT_EQ(std::max(s.x1, s.x2), 4) << s;
    ys.push_back(s.y1);
  }
  std::sort(ys.begin(), ys.end());
  EXPECT_EQ(ys, (std::vector<float>{0.5f, 0.5f, 2, 2}));
}

// Three sites: one Voronoi vertex where three edges meet. Finished edges
// come out after the edges of the final beach line, latest first.
TEST(VoronoiDiagramGenerator, ThreeSitesMeetAtTheCircumcentre) {
  std::vector<Seg> out = Diagram({{0, 0}, {4, 0}, {0, 4}}, -10, 10, -10, 10);
  ASSERT_FALSE(out.empty());
  int atCentre = 0;
  for (const Seg& s : out) {
    bool first = std::fabs(s.x1 - 2) < 1e-5f && std::fabs(s.y1 - 2) < 1e-5f;
    bool second = std::fabs(s.x2 - 2) < 1e-5f && std::fabs(s.y2 - 2) < 1e-5f;
    atCentre += first || second;
  }
  EXPECT_EQ(atCentre, int(out.size())) << "every edge starts or ends at the circumcentre (2, 2)";
}

// Sites outside the box still shape the diagram; what falls outside is cut
// away or, when a bisector's line crosses the box side it lies beyond, left
// as a point on that side.
TEST(VoronoiDiagramGenerator, ClipsToTheBox) {
  // Sites far to the right: their bisector x = 21 never enters the box.
  EXPECT_TRUE(Diagram({{20, 0}, {22, 0}}, -1, 1, -1, 1).empty());
  // Two sites outside on either side: the bisector x = 0 crosses it all.
  EXPECT_EQ(Diagram({{-3, 0}, {3, 0}}, -1, 1, -1, 1), (std::vector<Seg>{{0, -1, 0, 1}, {0, -1, 0, 1}}));
}

// A generator runs any number of times; each run replaces the previous
// output, and the sweep's memory is all given back when it ends.
TEST(VoronoiDiagramGenerator, ReusesAndReleasesItsMemory) {
  VoronoiDiagramGenerator g;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 100);
  std::vector<P> sites(2000);
  for (P& p : sites) p = {u(rng), u(rng)};
  std::vector<Seg> big = Diagram(sites, 0, 100, 0, 100, &g);
  EXPECT_GT(big.size(), 3000u);
  EXPECT_GT(g.peakBytes(), g.currentBytes());
  EXPECT_EQ(Diagram({{0, 0}, {2, 0}}, -5, 5, -5, 5, &g).size(), 2u);
  Diagram({}, 0, 1, 0, 1, &g);
  EXPECT_EQ(g.currentBytes(), 0u);
}

namespace {

// Distances from q to its nearest and second-nearest site.
void NearestTwo(const std::vector<P>& sites, float qx, float qy, double& d1, double& d2, int& i1) {
  d1 = d2 = 1e300;
  i1 = -1;
  for (int i = 0; i < int(sites.size()); ++i) {
    double d = std::hypot(double(sites[i].x) - qx, double(sites[i].y) - qy);
    if (d < d1) d2 = d1, d1 = d, i1 = i;
    else if (d < d2) d2 = d;
  }
}

double DistanceToSegment(const Seg& s, double px, double py) {
  double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? std::clamp(((px - s.x1) * dx + (py - s.y1) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(s.x1 + t * dx - px, s.y1 + t * dy - py);
}

// Checks a diagram against its sites in the box [0, size]²: every segment
// lies in the box and on the set of points equidistant from their two
// nearest sites (or, cut down to a point, on the box's edge); and wherever a
// walk across the box passes from one site's cell into another's, some
// segment passes through that point, so no edge is missing.
void CheckDiagram(const std::vector<P>& sites, float size, unsigned seed) {
  std::vector<Seg> out = Diagram(sites, 0, size, 0, size);
  ASSERT_FALSE(out.empty());
  const double tol = 1e-4 * size;
  for (const Seg& s : out) {
    for (float c : {s.x1, s.y1, s.x2, s.y2}) {
      EXPECT_GE(c, -tol) << s;
      EXPECT_LE(c, size + tol) << s;
    }
    double d1, d2;
    int i1;
    bool onEdges = true;
    for (double t : {0.25, 0.5, 0.75}) {
      NearestTwo(sites, s.x1 + float(t) * (s.x2 - s.x1), s.y1 + float(t) * (s.y2 - s.y1), d1, d2, i1);
      onEdges = onEdges && std::fabs(d1 - d2) <= tol;
    }
    if (!onEdges) {
      // Only a bisector cut down to a point on the box's side may lie off
      // the edges of the diagram.
      EXPECT_EQ(s.x1, s.x2) << s;
      EXPECT_EQ(s.y1, s.y2) << s;
      double side = std::min({double(s.x1), double(s.y1), size - double(s.x1), size - double(s.y1)});
      EXPECT_NEAR(side, 0, tol) << s;
    }
  }

  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, size);
  int crossings = 0;
  for (int walk = 0; walk < 30; ++walk) {
    float ax = u(rng), ay = u(rng), bx = u(rng), by = u(rng);
    auto at = [&](double t, float& x, float& y) {
      x = float(ax + t * (bx - ax));
      y = float(ay + t * (by - ay));
    };
    const int steps = 100;
    double d1, d2;
    int prev;
    float x, y;
    at(0, x, y);
    NearestTwo(sites, x, y, d1, d2, prev);
    for (int k = 1; k <= steps; ++k) {
      int cur;
      at(double(k) / steps, x, y);
      NearestTwo(sites, x, y, d1, d2, cur);
      if (cur == prev) continue;
      // Narrow down the change of cell between steps k - 1 and k.
      double lo = double(k - 1) / steps, hi = double(k) / steps;
      for (int it = 0; it < 40; ++it) {
        double mid = (lo + hi) / 2;
        int m;
        at(mid, x, y);
        NearestTwo(sites, x, y, d1, d2, m);
        (m == prev ? lo : hi) = mid;
      }
      at(lo, x, y);
      double best = 1e300;
      for (const Seg& s : out) best = std::min(best, DistanceToSegment(s, x, y));
      EXPECT_LT(best, 10 * tol) << "no edge near (" << x << ", " << y << ")";
      ++crossings;
      prev = cur;
    }
  }
  EXPECT_GT(crossings, 30);
}

}  // namespace

TEST(VoronoiDiagramGenerator, RandomSitesGiveTheirVoronoiDiagram) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-10, 110);  // some sites outside the box
    std::vector<P> sites(400);
    for (P& p : sites) p = {u(rng), u(rng)};
    SCOPED_TRACE(seed);
    CheckDiagram(sites, 100, seed);
  }
}

// A grid: rows of sites with equal y and four sites on every circle through
// a vertex, the ties the sweep has to settle by its orderings.
TEST(VoronoiDiagramGenerator, GridSitesGiveTheirVoronoiDiagram) {
  std::vector<P> sites;
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= 10; ++j) sites.push_back({float(j * 10), float(i * 10)});
  std::shuffle(sites.begin(), sites.end(), std::mt19937(5));
  CheckDiagram(sites, 100, 9);
}

// The array form: segments in the plane z = 0, in the generator's order.
TEST(Voronoi, GivesSegmentsInThePlane) {
  EXPECT_TRUE(Voronoi(Array<Vec2>(), Vec2(0, 0), Vec2(1, 1)).empty());
  Array<Vec2> points = {Vec2(0, 0), Vec2(4, 0), Vec2(0, 4), Vec2(0, 4)};
  Array<LineSegment> segments = Voronoi(points, Vec2(10, 10), Vec2(-10, -10));
  std::vector<Seg> expected = Diagram({{0, 0}, {4, 0}, {0, 4}}, -10, 10, -10, 10);
  ASSERT_EQ(segments.size(), expected.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    const LineSegment& s = segments[i];
    EXPECT_EQ((Seg{s.a.x, s.a.y, s.b.x, s.b.y}), expected[i]);
    EXPECT_EQ(s.a.z, 0);
    EXPECT_EQ(s.b.z, 0);
  }
}
