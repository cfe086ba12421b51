// A triangle mesh too large to hold in memory: two files stay open, one of
// vertex records and one of vertex indices, and any range of either is read
// on request. The bounds come from a scan of every vertex position, a
// thousand records at a time.
//
// Vertex file: headerless 32-byte records in the machine's byte order, x, y
// and z of the position as floats first, 20 further bytes carried along
// uninterpreted. Index file: headerless 32-bit signed integers, each the
// number of a vertex record. Bytes after the last whole record or index are
// ignored. The files are outside data: counts and offsets are 64-bit, and
// no file content can make a read run outside the caller's array.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sg/Drawable.h"
#include "util/Array.h"

class SgTriMesh : public SgDrawable {
public:
  struct Vertex {
    float x, y, z;
    uint8_t data[20];  // read with the record, not interpreted
  };
  static_assert(sizeof(Vertex) == 32, "a vertex record is 32 bytes in memory and in the file");

  // How the indices are meant to be read; stored and returned only.
  enum IndexMode : int32_t {
    Triangles = 0,      // every three indices one triangle
    TriangleStrip = 1,  // every index after the second closes a triangle with the two before it
  };

  // Opens both files for reading; an empty pointer, without a message, when
  // either cannot be opened or is not a regular file.
  static std::shared_ptr<SgTriMesh> New(const std::string& vertexPath, const std::string& indexPath,
                                        IndexMode mode);
  // Closes both files.
  ~SgTriMesh() override;

  // Whole records and indices in the files when the mesh was made; a file
  // that changes later is not measured again.
  int64_t GetVertexCount() const { return _vertexCount; }
  int64_t GetIndexCount() const { return _indexCount; }
  IndexMode GetIndexMode() const { return _indexMode; }

  // Resizes *out to end - first records and reads records first to end - 1
  // into it; what lies past the end of the file is zero-filled. Returns the
  // number of whole records read. A range with end below first, or first
  // negative, is refused: -1, *out unchanged. Any thread.
  int64_t GetVertexRange(int64_t first, int64_t end, Array<Vertex>* out) const;
  // The same for indices.
  int64_t GetIndexRange(int64_t first, int64_t end, Array<int32_t>* out) const;

  // Records per step of the bounds scan.
  static constexpr int64_t kScanChunk = 1000;

protected:
  SgTriMesh(FILE* vertexFile, FILE* indexFile, IndexMode mode);
  // The box around every vertex position; the empty box for no vertices.
  Box _GetBounds() const override;
  // A mesh takes no part in picking.
  std::shared_ptr<SgDrawable> _RayCast(const Ray&, double*) override { return nullptr; }

private:
  FILE* _vertexFile;
  FILE* _indexFile;
  int64_t _vertexCount = 0;
  int64_t _indexCount = 0;
  IndexMode _indexMode;
};
