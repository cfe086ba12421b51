/*
 * Builds a Voronoi diagram with Fortune's sweep in increasing y and clips its edges to a box.
 * generateVoronoi sorts the sites, drops repeats and runs voronoi, which handles the earlier of
 * the next site and the first queued circle event until neither is left. The beach line is a
 * linked list of half-edges with a hash over x for lookup; the same half-edges are chained into
 * the event queue's buckets. Vertices, edges and half-edges come from pools that are released
 * after the run, while finished segments live in separate blocks that getNext reads.
 */
#include "geom/VoronoiDiagramGenerator.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "util/Error.h"

// Pooled records double as free-list nodes: each must hold a pointer and keep
// the next record aligned for one.
static_assert(sizeof(VoronoiDiagramGenerator::Site) >= sizeof(VoronoiDiagramGenerator::Freenode) &&
              sizeof(VoronoiDiagramGenerator::Site) % alignof(VoronoiDiagramGenerator::Freenode) == 0);
static_assert(sizeof(VoronoiDiagramGenerator::Edge) % alignof(VoronoiDiagramGenerator::Freenode) == 0);
static_assert(sizeof(VoronoiDiagramGenerator::Halfedge) % alignof(VoronoiDiagramGenerator::Freenode) == 0);

namespace {
// Only the address matters: ELdelete stores it in a half-edge and ELgethash compares against it. A
// null edge cannot serve, because it marks the sentinels.
VoronoiDiagramGenerator::Edge gDeletedMarker{};
}

VoronoiDiagramGenerator::Edge* const VoronoiDiagramGenerator::deleted = &gDeletedMarker;

VoronoiDiagramGenerator::VoronoiDiagramGenerator() {
  // An empty head record keeps lastBlock non-null, so getfree can append without a special case.
  // It comes from new, so it is released with delete and not with myfree.
  blocks = lastBlock = new MemoryBlock{nullptr, nullptr};
}

VoronoiDiagramGenerator::~VoronoiDiagramGenerator() {
  cleanup();
  cleanupEdges();
  delete blocks;
}

// --- memory -----------------------------------------------------------------

void* VoronoiDiagramGenerator::myalloc(size_t size) {
  void* p = malloc(size);
  if (!p) throw std::bad_alloc();
  // The usable size can exceed the request; counting it here and in myfree keeps the two in
  // balance.
  bytesNow += malloc_usable_size(p);
  bytesPeak = std::max(bytesPeak, bytesNow);
  return p;
}

void VoronoiDiagramGenerator::myfree(void* p) {
  if (!p) return;
  bytesNow -= malloc_usable_size(p);
  free(p);
}

namespace {
// A block's record sits in front of its nodes, in the same allocation.
constexpr size_t kBlockHeader = (sizeof(VoronoiDiagramGenerator::MemoryBlock) + 15) / 16 * 16;
}

// Record and payload share one allocation, so freeing the record frees both. The header is rounded
// up to a multiple of 16 to keep the payload aligned: a 24-byte record would take 32.
VoronoiDiagramGenerator::MemoryBlock* VoronoiDiagramGenerator::newBlock(size_t bytes) {
  char* memory = static_cast<char*>(myalloc(kBlockHeader + bytes));
  MemoryBlock* record = new (memory) MemoryBlock{memory + kBlockHeader, nullptr};
  return record;
}

void VoronoiDiagramGenerator::freeinit(Freelist* fl, int size) {
  fl->head = nullptr;
  fl->nodeSize = size;
}

// Returns raw memory that the caller must construct in. An empty list is refilled with blockSize
// nodes at once, so geominit and the list's freeinit must have run first.
void* VoronoiDiagramGenerator::getfree(Freelist* fl) {
  if (!fl->head) {
    MemoryBlock* record = newBlock(size_t(blockSize) * size_t(fl->nodeSize));
    record->next = nullptr;
    lastBlock->next = record;
    lastBlock = record;
    char* memory = static_cast<char*>(record->memory);
    for (int i = 0; i < blockSize; ++i) makefree(memory + size_t(i) * size_t(fl->nodeSize), fl);
  }
  Freenode* node = fl->head;
  fl->head = node->next;
  return node;
}

// Overwrites the start of the node with the link, so nothing may read the old record after this
// call.
void VoronoiDiagramGenerator::makefree(void* node, Freelist* fl) {
  Freenode* f = new (node) Freenode;
  f->next = fl->head;
  fl->head = f;
}

void VoronoiDiagramGenerator::cleanup() {
  myfree(sites);
  sites = nullptr;
  siteCount = 0;
  myfree(edgeHash);
  edgeHash = nullptr;
  myfree(queue);
  queue = nullptr;
  MemoryBlock* block = blocks->next;
  while (block) {
    MemoryBlock* next = block->next;
    myfree(block);  // the record heads its block
    block = next;
  }
  blocks->next = nullptr;
  lastBlock = blocks;
  // The lists point into the blocks just freed, and the site list possibly into the sites array
  // too, so they must be emptied before the next run.
  freeinit(&sitePool, sizeof(Site));
  freeinit(&edgePool, sizeof(Edge));
  freeinit(&halfedgePool, sizeof(Halfedge));
  leftEnd = rightEnd = nullptr;
  bottomSite = nullptr;
}

void VoronoiDiagramGenerator::cleanupEdges() {
  MemoryBlock* block = outputBlocks;
  while (block) {
    MemoryBlock* next = block->next;
    myfree(block);
    block = next;
  }
  outputBlocks = nullptr;
  // Zero makes the next pushGraphEdge allocate a block instead of using a freed one.
  outputFree = 0;
  outputEdges = outputCursor = nullptr;
}

// --- the run ----------------------------------------------------------------

int VoronoiDiagramGenerator::scomp(const void* p1, const void* p2) {
  const Point* s1 = static_cast<const Point*>(p1);
  const Point* s2 = static_cast<const Point*>(p2);
  if (s1->y < s2->y) return -1;
  if (s1->y > s2->y) return 1;
  if (s1->x < s2->x) return -1;
  if (s1->x > s2->x) return 1;
  return 0;
}

bool VoronoiDiagramGenerator::generateVoronoi(const float* xs, const float* ys, int n, float minX,
                                              float maxX, float minY, float maxY, float minDist) {
  VB_TRACE();
  cleanup();
  cleanupEdges();
  minSiteDistance = minDist;
  if (n < 0) n = 0;
  freeinit(&sitePool, sizeof(Site));

  try {
    // At least one record is requested, because malloc(0) may return null, which myalloc would
    // report as out of memory.
    sites = static_cast<Site*>(myalloc(sizeof(Site) * size_t(std::max(n, 1))));
  } catch (const std::bad_alloc&) {
    sites = nullptr;
    return false;
  }

  // Sites with a non-finite coordinate have no place in the diagram and
  // would break the order of the sort: they are skipped.
  int count = 0;
  for (int i = 0; i < n; ++i) {
    float x = xs[i], y = ys[i];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    Site* s = new (&sites[count]) Site{{x, y}, i, 0};
    if (count == 0) {
      siteMinX = siteMaxX = x;
      siteMinY = siteMaxY = y;
    } else {
      // Both bounds start at the first site, so one value cannot extend both and the else is
      // enough.
      if (x < siteMinX) siteMinX = x;
      else if (x > siteMaxX) siteMaxX = x;
      if (y < siteMinY) siteMinY = y;
      else if (y > siteMaxY) siteMaxY = y;
    }
    (void)s;
    ++count;
  }
  if (count == 0) siteMinX = siteMaxX = siteMinY = siteMaxY = 0;

  // Site is laid out with its position first, so scomp reads it directly.
  std::sort(sites, sites + count, [](const Site& a, const Site& b) { return scomp(&a, &b) < 0; });
  // Coincident sites have no bisector: keep the first of each position.
  // After the sort they are neighbours.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (kept > 0 && sites[i].pos.x == sites[kept - 1].pos.x && sites[i].pos.y == sites[kept - 1].pos.y)
      continue;
    // kept never exceeds i, so no unread site is overwritten: positions A, A, B become A, B with
    // kept = 2.
    sites[kept++] = sites[i];
  }
  siteCount = kept;

  geominit();
  borderMinX = std::min(minX, maxX);
  borderMaxX = std::max(minX, maxX);
  borderMinY = std::min(minY, maxY);
  borderMaxY = std::max(minY, maxY);
  nextSite = 0;

  bool ok;
  try {
    ok = voronoi();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The segments were copied by value into the output blocks, so the sites, edges and queue can
  // go.
  cleanup();
  // Running out of memory leaves no partial diagram behind.
  if (!ok) cleanupEdges();
  return ok;
}

void VoronoiDiagramGenerator::geominit() {
  freeinit(&edgePool, sizeof(Edge));
  vertexCount = 0;
  edgeCount = 0;
  float sn = float(siteCount + 4);
  // Sets the pool block size and, through it, both bucket counts: 96 sites give 10, hence 20 hash
  // and 40 queue buckets. The added 4 keeps it at 2 or more even without sites, so the two
  // sentinels get different hash buckets.
  blockSize = int(std::sqrt(double(sn)));
  siteWidth = siteMaxX - siteMinX;
  siteHeight = siteMaxY - siteMinY;
}

VoronoiDiagramGenerator::Site* VoronoiDiagramGenerator::nextone() {
  if (nextSite < siteCount) return &sites[nextSite++];
  return nullptr;
}

bool VoronoiDiagramGenerator::voronoi() {
  VB_TRACE();
  PQinitialize();
  // The lowest site has no event of its own: it owns the whole beach line at first, and leftreg
  // and rightreg return it for the sentinels.
  bottomSite = nextone();
  ELinitialize();

  Site* newSite = nextone();
  Point newIntStar{0, 0};
  for (;;) {
    // PQ_min also advances queueMin to the first bucket in use, which PQextractmin relies on, so
    // it must run before an extraction.
    if (!PQempty()) newIntStar = PQ_min();

    // The site goes first only when strictly earlier in (y, x); on an exact tie the circle event
    // does.
    if (newSite && (PQempty() || newSite->pos.y < newIntStar.y ||
                    (newSite->pos.y == newIntStar.y && newSite->pos.x < newIntStar.x))) {
      // Site event: the new site's arc splits the arc above it.
      Halfedge* lbnd = ELleftbnd(&newSite->pos);
      Halfedge* rbnd = ELright(lbnd);
      Site* bot = rightreg(lbnd);
      // One edge gets two half-edges, LE and RE, which bound the new arc on its left and right.
      Edge* e = bisect(bot, newSite);
      Halfedge* bisector = HEcreate(e, LE);
      ELinsert(lbnd, bisector);
      if (Site* p = intersect(lbnd, bisector)) {
        // The arc to the right of lbnd has a new neighbour, so the old event is replaced. An
        // event's key is the vertex's y plus its distance to a site, the top of the circle: y = 2
        // and distance 3 give 5.
        PQdelete(lbnd);
        PQinsert(lbnd, p, dist(p, newSite));
      }
      lbnd = bisector;
      bisector = HEcreate(e, RE);
      ELinsert(lbnd, bisector);
      if (Site* p = intersect(bisector, rbnd)) PQinsert(bisector, p, dist(p, newSite));
      newSite = nextone();
    } else if (!PQempty()) {
      // Circle event: an arc vanishes and its two breakpoints meet in a vertex.
      Halfedge* lbnd = PQextractmin();
      Halfedge* llbnd = ELleft(lbnd);
      Halfedge* rbnd = ELright(lbnd);
      Halfedge* rrbnd = ELright(rbnd);
      // Both sites are read before the endpoint calls, which may finish an edge and recycle its
      // record.
      Site* bot = leftreg(lbnd);
      Site* top = rightreg(rbnd);
      Site* v = lbnd->vertex;
      makevertex(v);
      // Must precede ELdelete, which replaces the half-edge's edge with the deleted marker.
      endpoint(lbnd->edge, lbnd->side, v);
      endpoint(rbnd->edge, rbnd->side, v);
      ELdelete(lbnd);
      // rbnd may still have an event queued; it must leave the queue before the half-edge leaves
      // the beach line.
      PQdelete(rbnd);
      ELdelete(rbnd);
      int side = LE;
      // bisect needs the lower site first, since right_of and intersect take sites[1] as the upper
      // one. Swapping the sites also swaps which side of the edge stays on the beach line.
      if (bot->pos.y > top->pos.y) {
        std::swap(bot, top);
        side = RE;
      }
      Edge* e = bisect(bot, top);
      Halfedge* bisector = HEcreate(e, side);
      ELinsert(llbnd, bisector);
      // The vertex closes the end opposite to the half-edge just inserted, whose own end is still
      // moving.
      endpoint(e, RE - side, v);
      // Drops the reference PQinsert took, which PQextractmin leaves in place; endpoint has taken
      // its own.
      deref(v);
      if (Site* p = intersect(llbnd, bisector)) {
        PQdelete(llbnd);
        PQinsert(llbnd, p, dist(p, bot));
      }
      if (Site* p = intersect(bisector, rrbnd)) PQinsert(bisector, p, dist(p, bot));
    } else {
      break;
    }
  }

  // The edges still open on the final beach line.
  for (Halfedge* he = ELright(leftEnd); he != rightEnd; he = ELright(he)) clip_line(he->edge);
  return true;
}

// --- the beach line ---------------------------------------------------------

int VoronoiDiagramGenerator::bucketOf(float scaled, int count) {
  // A zero extent makes the fraction non-finite; converting such a value (or
  // one beyond int's range) to an integer is undefined, so it never is.
  if (!std::isfinite(scaled) || scaled < 0) return 0;
  // With 20 buckets, a fraction of 0.75 scales to 15, while the largest x scales to 20 and is put
  // in bucket 19.
  if (scaled >= float(count)) return count - 1;
  return int(scaled);
}

void VoronoiDiagramGenerator::ELinitialize() {
  freeinit(&halfedgePool, sizeof(Halfedge));
  edgeHashSize = 2 * blockSize;
  edgeHash = static_cast<Halfedge**>(myalloc(sizeof(Halfedge*) * size_t(edgeHashSize)));
  for (int i = 0; i < edgeHashSize; ++i) edgeHash[i] = nullptr;
  // The sentinels have no edge and hold the two end buckets, so each search and walk along the
  // list has a stop.
  leftEnd = HEcreate(nullptr, LE);
  rightEnd = HEcreate(nullptr, LE);
  leftEnd->left = nullptr;
  leftEnd->right = rightEnd;
  rightEnd->left = leftEnd;
  rightEnd->right = nullptr;
  edgeHash[0] = leftEnd;
  edgeHash[edgeHashSize - 1] = rightEnd;
}

VoronoiDiagramGenerator::Halfedge* VoronoiDiagramGenerator::HEcreate(Edge* e, int side) {
  Halfedge* he = new (getfree(&halfedgePool)) Halfedge;
  he->left = he->right = nullptr;
  he->edge = e;
  he->refCount = 0;
  he->side = char(side);
  he->vertex = nullptr;
  he->key = 0;
  he->nextEvent = nullptr;
  return he;
}

void VoronoiDiagramGenerator::ELinsert(Halfedge* lb, Halfedge* newHe) {
  newHe->left = lb;
  newHe->right = lb->right;
  lb->right->left = newHe;
  lb->right = newHe;
}

// The record is not returned to the pool here, because hash buckets may still name it; ELgethash
// does that when the last one lets go.
void VoronoiDiagramGenerator::ELdelete(Halfedge* he) {
  he->left->right = he->right;
  he->right->left = he->left;
  he->edge = deleted;
}

VoronoiDiagramGenerator::Halfedge* VoronoiDiagramGenerator::ELgethash(int b) {
  // An out-of-range bucket counts as empty, so ELleftbnd can search outwards on both sides without
  // its own checks.
  if (b < 0 || b >= edgeHashSize) return nullptr;
  Halfedge* he = edgeHash[b];
  if (!he || he->edge != deleted) return he;
  // The entry names a half-edge that has left the beach line: drop it, and
  // give the half-edge back once no entry names it.
  edgeHash[b] = nullptr;
  if (--he->refCount == 0) makefree(he, &halfedgePool);
  return nullptr;
}

VoronoiDiagramGenerator::Halfedge* VoronoiDiagramGenerator::ELleftbnd(const Point* p) {
  int bucket = bucketOf(float(edgeHashSize) * ((p->x - siteMinX) / siteWidth), edgeHashSize);
  Halfedge* he = ELgethash(bucket);
  // The sentinels in the end buckets are never deleted, so the search ends.
  for (int i = 1; !he && i < edgeHashSize; ++i) {
    if ((he = ELgethash(bucket - i))) break;
    he = ELgethash(bucket + i);
  }
  // Walks to the last half-edge that has p on its right. right_of reads the edge's sites, so the
  // sentinels are tested first and never passed to it.
  if (he == leftEnd || (he != rightEnd && right_of(he, p))) {
    do {
      he = he->right;
    } while (he != rightEnd && right_of(he, p));
    he = he->left;
  } else {
    do {
      he = he->left;
    } while (he != leftEnd && !right_of(he, p));
  }
  // The end buckets keep their sentinels; an inner one is pointed at the result to shorten later
  // searches nearby. refCount counts the buckets naming a half-edge, so the old entry is released
  // first.
  if (bucket > 0 && bucket < edgeHashSize - 1) {
    if (edgeHash[bucket]) --edgeHash[bucket]->refCount;
    edgeHash[bucket] = he;
    ++he->refCount;
  }
  return he;
}

VoronoiDiagramGenerator::Site* VoronoiDiagramGenerator::leftreg(Halfedge* he) {
  if (!he->edge) return bottomSite;
  return he->side == LE ? he->edge->sites[LE] : he->edge->sites[RE];
}

VoronoiDiagramGenerator::Site* VoronoiDiagramGenerator::rightreg(Halfedge* he) {
  if (!he->edge) return bottomSite;
  return he->side == LE ? he->edge->sites[RE] : he->edge->sites[LE];
}

// Tells whether p lies right of the breakpoint that el traces when the sweep is at p.y. An LE
// half-edge stays left of the upper site and an RE one right of it, which settles two cases at
// once.
bool VoronoiDiagramGenerator::right_of(Halfedge* el, const Point* p) {
  Edge* e = el->edge;
  const Site* top = e->sites[1];
  bool rightOfSite = p->x > top->pos.x;
  if (rightOfSite && el->side == LE) return true;
  if (!rightOfSite && el->side == RE) return false;

  bool above;
  // An exact comparison works because bisect stores a literal 1 for the steeper bisectors. If a is
  // 1 in its other branch, b is 1 as well and both forms describe the same line.
  if (e->a == 1.0) {
    float dyp = p->y - top->pos.y;
    float dxp = p->x - top->pos.x;
    bool fast = false;
    if ((!rightOfSite && e->b < 0.0) || (rightOfSite && e->b >= 0.0)) {
      above = dyp >= e->b * dxp;
      fast = above;
    } else {
      above = p->x + p->y * e->b > e->c;
      if (e->b < 0.0) above = !above;
      if (!above) fast = true;
    }
    // The quick tests did not decide, so the position is compared with the parabola itself.
    if (!fast) {
      float dxs = top->pos.x - e->sites[0]->pos.x;
      above = e->b * (dxp * dxp - dyp * dyp) <
              dxs * dyp * (1.0 + 2.0 * dxp / dxs + e->b * e->b);
      if (e->b < 0.0) above = !above;
    }
  } else {
    // Compares the distances from the bisector's point at p.x to p and to the upper site. For
    // sites (0, 0) and (0, 2) the bisector is y = 1; p = (1, 3) gives 4 > 1 + 1, so p is still
    // left of the RE half-edge.
    float yl = e->c - e->a * p->x;
    float t1 = p->y - yl;
    float t2 = p->x - top->pos.x;
    float t3 = yl - top->pos.y;
    above = t1 * t1 > t2 * t2 + t3 * t3;
  }
  return el->side == LE ? above : !above;
}

// --- edges and vertices -----------------------------------------------------

VoronoiDiagramGenerator::Edge* VoronoiDiagramGenerator::bisect(Site* s1, Site* s2) {
  Edge* e = new (getfree(&edgePool)) Edge;
  e->sites[0] = s1;
  e->sites[1] = s2;
  ref(s1);
  ref(s2);
  e->endpoints[0] = e->endpoints[1] = nullptr;

  float dx = s2->pos.x - s1->pos.x;
  float dy = s2->pos.y - s1->pos.y;
  float adx = dx > 0 ? dx : -dx;
  float ady = dy > 0 ? dy : -dy;
  e->c = float(s1->pos.x * dx + s1->pos.y * dy + (dx * dx + dy * dy) * 0.5);
  // Dividing by the larger difference keeps the other coefficient within [-1, 1], and it is
  // nonzero because repeated sites were dropped. Sites (0, 0) and (4, 2) give c = 10, then a = 1,
  // b = 0.5, c = 2.5, which the midpoint (2, 1) satisfies.
  if (adx > ady) {
    e->a = 1.0f;
    e->b = dy / dx;
    e->c /= dx;
  } else {
    e->b = 1.0f;
    e->a = dx / dy;
    e->c /= dy;
  }
  e->number = edgeCount++;
  return e;
}

VoronoiDiagramGenerator::Site* VoronoiDiagramGenerator::intersect(Halfedge* el1, Halfedge* el2) {
  Edge* e1 = el1->edge;
  Edge* e2 = el2->edge;
  if (!e1 || !e2) return nullptr;
  if (e1->sites[1] == e2->sites[1]) return nullptr;

  float d = e1->a * e2->b - e1->b * e2->a;
  if (-1.0e-10 < d && d < 1.0e-10) return nullptr;  // parallel
  float xint = (e1->c * e2->b - e2->c * e1->b) / d;
  float yint = (e2->c * e1->a - e1->c * e2->a) / d;

  Halfedge* el;
  Edge* e;
  const Point& p1 = e1->sites[1]->pos;
  const Point& p2 = e2->sites[1]->pos;
  // The half-edge whose upper site comes first in sweep order decides whether the crossing counts:
  // it must lie on the side of that site which the half-edge covers.
  if (p1.y < p2.y || (p1.y == p2.y && p1.x < p2.x)) {
    el = el1;
    e = e1;
  } else {
    el = el2;
    e = e2;
  }
  bool rightOfSite = xint >= e->sites[1]->pos.x;
  if ((rightOfSite && el->side == LE) || (!rightOfSite && el->side == RE)) return nullptr;

  // The vertex starts unreferenced; the caller passes it to PQinsert, which takes the first
  // reference.
  Site* v = new (getfree(&sitePool)) Site;
  v->pos = Point{xint, yint};
  v->number = 0;
  v->refCount = 0;
  return v;
}

// Once the second end is set the edge's record is recycled, so callers must not use e afterwards.
void VoronoiDiagramGenerator::endpoint(Edge* e, int side, Site* s) {
  e->endpoints[side] = s;
  ref(s);
  if (!e->endpoints[RE - side]) return;
  // Both ends are known: the edge is finished.
  clip_line(e);
  deref(e->sites[LE]);
  deref(e->sites[RE]);
  makefree(e, &edgePool);
}

// This applies to input sites too: when no edge refers to one, its slot in the sites array can be
// reused for a vertex until cleanup.
void VoronoiDiagramGenerator::deref(Site* s) {
  if (--s->refCount == 0) makefree(s, &sitePool);
}

float VoronoiDiagramGenerator::dist(Site* s, Site* t) {
  float dx = s->pos.x - t->pos.x;
  float dy = s->pos.y - t->pos.y;
  return float(std::sqrt(double(dx * dx + dy * dy)));
}

void VoronoiDiagramGenerator::clip_line(Edge* e) {
  Site* s1 = e->sites[0];
  Site* s2 = e->sites[1];
  if (dist(s1, s2) < minSiteDistance) return;

  float x1, y1, x2, y2;
  if (e->a == 1.0) {
    // The line x = c − b·y, walked in y.
    if (e->b >= 0.0) {
      s1 = e->endpoints[1];
      s2 = e->endpoints[0];
    } else {
      s1 = e->endpoints[0];
      s2 = e->endpoints[1];
    }
    y1 = borderMinY;
    if (s1 && s1->pos.y > borderMinY) y1 = s1->pos.y;
    if (y1 > borderMaxY) y1 = borderMaxY;
    x1 = e->c - e->b * y1;
    y2 = borderMaxY;
    if (s2 && s2->pos.y < borderMaxY) y2 = s2->pos.y;
    if (y2 < borderMinY) y2 = borderMinY;
    x2 = e->c - e->b * y2;
    // Also protects the divisions below: with b = 0 both x values equal c, so they are either both
    // inside or rejected here.
    if ((x1 > borderMaxX && x2 > borderMaxX) || (x1 < borderMinX && x2 < borderMinX)) return;
    // For x = 2.5 - 0.5 y in the box [0, 2] x [0, 10], y1 = 0 gives x1 = 2.5, which moves to (2,
    // 1), and y2 = 10 gives x2 = -2.5, which moves to (0, 5).
    if (x1 > borderMaxX) {
      x1 = borderMaxX;
      y1 = (e->c - x1) / e->b;
    }
    if (x1 < borderMinX) {
      x1 = borderMinX;
      y1 = (e->c - x1) / e->b;
    }
    if (x2 > borderMaxX) {
      x2 = borderMaxX;
      y2 = (e->c - x2) / e->b;
    }
    if (x2 < borderMinX) {
      x2 = borderMinX;
      y2 = (e->c - x2) / e->b;
    }
  } else {
    // The line y = c − a·x, walked in x.
    s1 = e->endpoints[0];
    s2 = e->endpoints[1];
    // The same clipping with x and y exchanged; here a may be 0, and the test on both y values
    // keeps it out of the divisions.
    x1 = borderMinX;
    if (s1 && s1->pos.x > borderMinX) x1 = s1->pos.x;
    if (x1 > borderMaxX) x1 = borderMaxX;
    y1 = e->c - e->a * x1;
    x2 = borderMaxX;
    if (s2 && s2->pos.x < borderMaxX) x2 = s2->pos.x;
    if (x2 < borderMinX) x2 = borderMinX;
    y2 = e->c - e->a * x2;
    if ((y1 > borderMaxY && y2 > borderMaxY) || (y1 < borderMinY && y2 < borderMinY)) return;
    if (y1 > borderMaxY) {
      y1 = borderMaxY;
      x1 = (e->c - y1) / e->a;
    }
    if (y1 < borderMinY) {
      y1 = borderMinY;
      x1 = (e->c - y1) / e->a;
    }
    if (y2 > borderMaxY) {
      y2 = borderMaxY;
      x2 = (e->c - y2) / e->a;
    }
    if (y2 < borderMinY) {
      y2 = borderMinY;
      x2 = (e->c - y2) / e->a;
    }
  }
  pushGraphEdge(x1, y1, x2, y2);
}

namespace {
constexpr int kOutputBlockEdges = 256;
}

void VoronoiDiagramGenerator::pushGraphEdge(float x1, float y1, float x2, float y2) {
  if (outputFree == 0) {
    MemoryBlock* record = newBlock(sizeof(OutputEdge) * kOutputBlockEdges);
    record->next = outputBlocks;
    outputBlocks = record;
    outputFree = kOutputBlockEdges;
  }
  // Slots fill upwards, the first with outputFree at 256, but each segment is linked in front, so
  // getNext returns the newest first.
  OutputEdge* e = static_cast<OutputEdge*>(outputBlocks->memory) + (kOutputBlockEdges - outputFree);
  --outputFree;
  *e = OutputEdge{x1, y1, x2, y2, outputEdges};
  outputEdges = e;
}

bool VoronoiDiagramGenerator::getNext(float& x1, float& y1, float& x2, float& y2) {
  // A run leaves the cursor null, so the iterator has to be reset before segments can be read.
  if (!outputCursor) return false;
  x1 = outputCursor->x1;
  y1 = outputCursor->y1;
  x2 = outputCursor->x2;
  y2 = outputCursor->y2;
  outputCursor = outputCursor->next;
  return true;
}

// --- the event queue --------------------------------------------------------

void VoronoiDiagramGenerator::PQinitialize() {
  queueCount = 0;
  queueMin = 0;
  queueSize = 4 * blockSize;
  queue = static_cast<Halfedge*>(myalloc(sizeof(Halfedge) * size_t(queueSize)));
  // Each bucket is a dummy half-edge heading its list, so inserting or removing at the front needs
  // no special case.
  for (int i = 0; i < queueSize; ++i) new (&queue[i]) Halfedge{};
}

// Lowers queueMin as a side effect, so an event earlier than the current minimum is not missed.
// With 40 buckets, siteMinY = 0 and height 8, key 2 falls in bucket 10; key 9, above all sites,
// scales to 45 and goes in the last, 39.
int VoronoiDiagramGenerator::PQbucket(Halfedge* he) {
  int bucket = bucketOf((he->key - siteMinY) / siteHeight * float(queueSize), queueSize);
  if (bucket < queueMin) queueMin = bucket;
  return bucket;
}

void VoronoiDiagramGenerator::PQinsert(Halfedge* he, Site* v, float offset) {
  he->vertex = v;
  ref(v);
  he->key = v->pos.y + offset;
  Halfedge* last = &queue[PQbucket(he)];
  Halfedge* next;
  // Keeps the bucket sorted by key, then by the vertex's x, so its first entry is the earliest
  // event.
  while ((next = last->nextEvent) &&
         (he->key > next->key || (he->key == next->key && v->pos.x > next->vertex->pos.x)))
    last = next;
  he->nextEvent = last->nextEvent;
  last->nextEvent = he;
  ++queueCount;
}

void VoronoiDiagramGenerator::PQdelete(Halfedge* he) {
  // A null vertex means that no event is queued. Otherwise the bucket is found again from the key,
  // which must not change while the half-edge is queued.
  if (!he->vertex) return;
  Halfedge* last = &queue[PQbucket(he)];
  while (last->nextEvent != he) last = last->nextEvent;
  last->nextEvent = he->nextEvent;
  --queueCount;
  deref(he->vertex);
  he->vertex = nullptr;
}

// Requires a non-empty queue, as the scan for a used bucket has no other end. The y returned is
// the event's key, not the vertex's own y.
VoronoiDiagramGenerator::Point VoronoiDiagramGenerator::PQ_min() {
  while (!queue[queueMin].nextEvent) ++queueMin;
  const Halfedge* first = queue[queueMin].nextEvent;
  return Point{first->vertex->pos.x, first->key};
}

VoronoiDiagramGenerator::Halfedge* VoronoiDiagramGenerator::PQextractmin() {
  Halfedge* first = queue[queueMin].nextEvent;
  queue[queueMin].nextEvent = first->nextEvent;
  --queueCount;
  return first;
}
