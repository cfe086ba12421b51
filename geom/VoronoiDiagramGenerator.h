// The Voronoi diagram of a set of points in the plane, clipped to a box and
// delivered as line segments: a sweep line moving upwards in y over the
// sites, a beach line of half-edges, and site and circle events, all in
// single precision.
//
// The sweep allocates nothing per record: sites, Voronoi vertices, edges and
// half-edges come from pools that grow by blocks of about √n records and are
// released in one pass when the sweep ends. Beach-line lookups start from a
// hash of 2·B buckets over the sites' x range; the event queue is 4·B buckets
// over their y range, each bucket kept sorted (B = ⌊√(n + 4)⌋).
//
// Sites with a non-finite coordinate are ignored, and of several sites at the
// same position only the first is kept: neither has a bisector.
//
// A generator serves one thread at a time; separate generators share nothing.
#pragma once

#include <stddef.h>

class VoronoiDiagramGenerator {
public:
  VoronoiDiagramGenerator();
  ~VoronoiDiagramGenerator();
  VoronoiDiagramGenerator(const VoronoiDiagramGenerator&) = delete;
  VoronoiDiagramGenerator& operator=(const VoronoiDiagramGenerator&) = delete;

  // Computes the diagram of the n sites (xs[i], ys[i]) clipped to the box
  // [minX, maxX] × [minY, maxY] (the corners may come in either order) and
  // keeps it for reading with resetIterator and getNext. Edges between sites
  // closer than minDist are left out. Returns false, with no output, when
  // memory runs out.
  bool generateVoronoi(const float* xs, const float* ys, int n, float minX, float maxX, float minY,
                       float maxY, float minDist = 0);

  // Moves the reading cursor back to the first edge.
  void resetIterator() { outputCursor = outputEdges; }
  // Reads the next edge from (x1, y1) to (x2, y2); false after the last.
  bool getNext(float& x1, float& y1, float& x2, float& y2);

  // Bytes the generator holds now, and the most it held at once since it was
  // made (site array, pool blocks, tables and output).
  size_t currentBytes() const { return bytesNow; }
  size_t peakBytes() const { return bytesPeak; }

  // The order of sites for the sweep: ascending y, then ascending x; −1, 1 or
  // 0 in the manner of qsort.
  static int scomp(const void* p1, const void* p2);

  struct Point {
    float x, y;
  };

  // An input site, or a Voronoi vertex.
  struct Site {
    Point pos;
    int number;    // input sites: index in the caller's arrays; vertices: in order of creation
    int refCount;  // references from edges and half-edges
  };

  // The bisector a·x + b·y = c of two sites, scaled so that a = 1 or b = 1.
  struct Edge {
    float a, b, c;
    Site* endpoints[2];  // the vertex at each end, null while that end is open
    Site* sites[2];      // the sites it bisects
    int number;
  };

  struct Halfedge {
    Halfedge* left;
    Halfedge* right;
    Edge* edge;  // null for the two sentinels, the deleted marker once removed
    int refCount;  // references from the edge-list hash
    char side;     // 0 left, 1 right
    Site* vertex;  // the pending circle event's vertex; null when not queued
    float key;     // the event's sweep position
    Halfedge* nextEvent;
  };

  struct Freenode {
    Freenode* next;
  };

  struct Freelist {
    Freenode* head;
    int nodeSize;
  };

  struct MemoryBlock {
    void* memory;
    MemoryBlock* next;
  };

  struct OutputEdge {
    float x1, y1, x2, y2;
    OutputEdge* next;
  };

  // Marks a half-edge that has left the beach line but may still be named by
  // the edge-list hash: a dedicated object whose address no real edge has.
  static Edge* const deleted;

private:
  enum { LE = 0, RE = 1 };

  void cleanup();
  void cleanupEdges();
  void freeinit(Freelist* fl, int size);
  void* getfree(Freelist* fl);
  void makefree(void* node, Freelist* fl);
  void* myalloc(size_t size);
  // One allocation holding a block's record followed by bytes for its nodes.
  MemoryBlock* newBlock(size_t bytes);
  void myfree(void* p);
  void geominit();
  bool voronoi();
  Site* nextone();

  void ELinitialize();
  Halfedge* HEcreate(Edge* e, int side);
  void ELinsert(Halfedge* lb, Halfedge* newHe);
  void ELdelete(Halfedge* he);
  Halfedge* ELgethash(int b);
  Halfedge* ELleftbnd(const Point* p);
  Halfedge* ELleft(Halfedge* he) { return he->left; }
  Halfedge* ELright(Halfedge* he) { return he->right; }
  Site* leftreg(Halfedge* he);
  Site* rightreg(Halfedge* he);
  bool right_of(Halfedge* el, const Point* p);

  Edge* bisect(Site* s1, Site* s2);
  Site* intersect(Halfedge* el1, Halfedge* el2);
  void endpoint(Edge* e, int side, Site* s);
  void clip_line(Edge* e);
  void pushGraphEdge(float x1, float y1, float x2, float y2);
  void line(float x1, float y1, float x2, float y2) { pushGraphEdge(x1, y1, x2, y2); }
  void makevertex(Site* v) { v->number = vertexCount++; }
  void ref(Site* s) { ++s->refCount; }
  void deref(Site* s);
  float dist(Site* s, Site* t);

  void PQinitialize();
  void PQinsert(Halfedge* he, Site* v, float offset);
  void PQdelete(Halfedge* he);
  int PQbucket(Halfedge* he);
  bool PQempty() const { return queueCount == 0; }
  Point PQ_min();
  Halfedge* PQextractmin();

  // Bucket index for a fraction of a range: clamped to [0, count − 1], with
  // a non-finite value (a zero extent) going to bucket 0.
  static int bucketOf(float scaled, int count);

  Halfedge** edgeHash = nullptr;
  Freelist halfedgePool{};
  Halfedge* leftEnd = nullptr;
  Halfedge* rightEnd = nullptr;
  int edgeHashSize = 0;

  float siteMinX = 0, siteMaxX = 0, siteMinY = 0, siteMaxY = 0, siteWidth = 0, siteHeight = 0;
  Site* sites = nullptr;
  int siteCount = 0;
  int nextSite = 0;
  int blockSize = 0;
  int vertexCount = 0;
  Freelist sitePool{};
  Site* bottomSite = nullptr;

  int edgeCount = 0;
  Freelist edgePool{};

  int queueSize = 0;
  Halfedge* queue = nullptr;
  int queueCount = 0;
  int queueMin = 0;

  float borderMinX = 0, borderMaxX = 0, borderMinY = 0, borderMaxY = 0;

  MemoryBlock* blocks = nullptr;
  MemoryBlock* lastBlock = nullptr;
  OutputEdge* outputEdges = nullptr;
  OutputEdge* outputCursor = nullptr;
  // Output records are carved from blocks that live as long as the output.
  MemoryBlock* outputBlocks = nullptr;
  int outputFree = 0;  // records left in the newest output block
  float minSiteDistance = 0;

  size_t bytesNow = 0;
  size_t bytesPeak = 0;
};
