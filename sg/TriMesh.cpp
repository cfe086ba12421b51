#include "sg/TriMesh.h"

#include <cstring>

#include "util/FileIO.h"

namespace {

// The file's size in bytes, or 0 when it cannot be told.
int64_t FileSize(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(f);
  return size > 0 ? int64_t(size) : 0;
}

// Resizes *out to end - first elements and reads elements first to end - 1
// of the file into it, zero-filling what the file does not hold. Returns the
// whole elements read, or -1 (nothing changed) for a refused range.
template <typename T>
int64_t ReadRange(FILE* f, int64_t first, int64_t end, Array<T>* out) {
  constexpr int64_t kSize = sizeof(T);
  if (first < 0 || end < first || first > INT64_MAX / kSize) return -1;
  const size_t n = size_t(end - first);
  out->resize(n);
  if (n == 0) return 0;
  size_t got = 0;
  // The seek and the read form one step for every thread sharing the file.
  flockfile(f);
  if (fseeko(f, off_t(first * kSize), SEEK_SET) == 0) got = std::fread(out->data(), kSize, n, f);
  funlockfile(f);
  if (got < n) std::memset(static_cast<void*>(out->data() + got), 0, (n - got) * kSize);
  return int64_t(got);
}

}  // namespace

std::shared_ptr<SgTriMesh> SgTriMesh::New(const std::string& vertexPath, const std::string& indexPath,
                                          IndexMode mode) {
  FILE* vertexFile = OpenRegularFile(vertexPath);
  FILE* indexFile = OpenRegularFile(indexPath);
  if (!vertexFile || !indexFile) {
    if (vertexFile) std::fclose(vertexFile);
    if (indexFile) std::fclose(indexFile);
    return nullptr;
  }
  return std::shared_ptr<SgTriMesh>(new SgTriMesh(vertexFile, indexFile, mode));
}

SgTriMesh::SgTriMesh(FILE* vertexFile, FILE* indexFile, IndexMode mode)
    : _vertexFile(vertexFile), _indexFile(indexFile), _indexMode(mode) {
  _vertexCount = FileSize(_vertexFile) / int64_t(sizeof(Vertex));
  _indexCount = FileSize(_indexFile) / int64_t(sizeof(int32_t));
}

SgTriMesh::~SgTriMesh() {
  std::fclose(_vertexFile);
  std::fclose(_indexFile);
}

int64_t SgTriMesh::GetVertexRange(int64_t first, int64_t end, Array<Vertex>* out) const {
  return ReadRange(_vertexFile, first, end, out);
}

int64_t SgTriMesh::GetIndexRange(int64_t first, int64_t end, Array<int32_t>* out) const {
  return ReadRange(_indexFile, first, end, out);
}

Box SgTriMesh::_GetBounds() const {
  Box box;
  Array<Vertex> chunk;  // at most kScanChunk records at a time, reused
  for (int64_t first = 0; first < _vertexCount; first += kScanChunk) {
    const int64_t end = std::min(first + kScanChunk, _vertexCount);
    const int64_t got = GetVertexRange(first, end, &chunk);
    // Only records read extend the box; a file cut short since the mesh
    // was made ends the scan.
    for (int64_t i = 0; i < got; ++i) box.Extend(Vec3(chunk[i].x, chunk[i].y, chunk[i].z));
    if (got < end - first) break;
  }
  return box;
}
