/*
 * Checks a mesh whose vertices and indices stay in raw binary files. Creation fixes the counts
 * from the file sizes, at 32 bytes a vertex and 4 an index, while bounds and range reads go back
 * to the files later. The tests therefore write files first, make the mesh, and in one case
 * shorten a file afterwards. Range reads are half-open, and their return value tells records found
 * from a refused range.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "sg/TriMesh.h"

namespace {

// Writes the items as they lie in memory, then filler bytes that can leave a partial record at the
// end. The function returns void because ASSERT_TRUE needs that, and a failure here leaves this
// helper without ending the calling test.
template <typename T>
void WriteFile(const std::string& path, const std::vector<T>& items, size_t extraBytes = 0) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  if (!items.empty()) std::fwrite(items.data(), sizeof(T), items.size(), f);
  for (size_t i = 0; i < extraBytes; ++i) std::fputc(0x7f, f);
  std::fclose(f);
}

SgTriMesh::Vertex V(float x, float y, float z) {
  SgTriMesh::Vertex v{x, y, z, {}};
  // The filler runs from 1 to 20 and holds no zero, so a record that was read differs from a
  // zero-filled one.
  for (int i = 0; i < 20; ++i) v.data[i] = uint8_t(i + 1);
  return v;
}

TEST(SgTriMesh, CountsFromTheFileSizes) {
  // 100 bytes hold 3 whole vertices with 4 bytes over, and 10 bytes hold 2 indices with 2 over;
  // the remainders are ignored.
  WriteFile<uint8_t>("v100", std::vector<uint8_t>(100, 1));
  WriteFile<uint8_t>("i10", std::vector<uint8_t>(10, 1));
  std::shared_ptr<SgTriMesh> m = SgTriMesh::New("v100", "i10", SgTriMesh::TriangleStrip);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetVertexCount(), 3);
  EXPECT_EQ(m->GetIndexCount(), 2);
  EXPECT_EQ(m->GetIndexMode(), SgTriMesh::TriangleStrip);
  EXPECT_EQ(m->GetDebugName(), "Unknown Drawable");
  double t = 5;
  EXPECT_EQ(m->RayCast(Ray(Vec3(0, 0, 1), Vec3(0, 0, -1)), &t), nullptr);
  EXPECT_EQ(t, 5);
}

TEST(SgTriMesh, NewRefusesFilesItCannotCount) {
  WriteFile<int32_t>("indices", {0, 1, 2});
  std::filesystem::create_directory("dir");
  // A FIFO can exist without having a size to count, and a plain blocking open for reading would
  // wait for a writer. New has to turn it down without hanging.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  for (auto [v, i] : {std::pair{"missing", "indices"}, {"indices", "missing"}, {"dir", "indices"},
                      {"indices", "dir"}, {"fifo", "indices"}})
    EXPECT_FALSE(SgTriMesh::New(v, i, SgTriMesh::Triangles)) << v << " " << i;
}

TEST(SgTriMesh, EmptyVertexFileGivesTheEmptyBox) {
  // 31 bytes is one short of a vertex, so the count is 0.
  WriteFile<uint8_t>("v", {}, 31);
  WriteFile<int32_t>("i", {});
  std::shared_ptr<SgTriMesh> m = SgTriMesh::New("v", "i", SgTriMesh::Triangles);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetVertexCount(), 0);
  EXPECT_EQ(m->GetUntransformedBounds(), Box());
}

// 2500 records scanned in chunks of 1000: the extremes sit at the chunks'
// first and last records and in the short last chunk.
TEST(SgTriMesh, BoundsScanEveryChunk) {
  std::vector<SgTriMesh::Vertex> vertices;
  for (int i = 0; i < 2500; ++i) vertices.push_back(V(0, 0, 0));
  // Each face of the expected box depends on a single record, so skipping any of these five would
  // change the result. The chunks are 0 to 999, 1000 to 1999 and 2000 to 2499.
  vertices[999] = V(-3, 0, 0);
  vertices[1000] = V(0, 0, 8);
  vertices[1999] = V(0, -2, 0);
  vertices[2000] = V(0, 0, -6);
  vertices[2499] = V(5, 7, 0);
  WriteFile("v", vertices, 17);
  WriteFile<int32_t>("i", {});
  std::shared_ptr<SgTriMesh> m = SgTriMesh::New("v", "i", SgTriMesh::Triangles);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetVertexCount(), 2500);
  EXPECT_EQ(m->GetUntransformedBounds(), Box(Vec3(-3, -2, -6), Vec3(5, 7, 8)));
}

TEST(SgTriMesh, RangeReads) {
  WriteFile<int32_t>("i", {10, 11, 12, 13, 14, 15});
  WriteFile("v", std::vector<SgTriMesh::Vertex>{V(1, 2, 3), V(4, 5, 6)});
  std::shared_ptr<SgTriMesh> m = SgTriMesh::New("v", "i", SgTriMesh::Triangles);
  ASSERT_TRUE(m);

  Array<int32_t> indices{99, 99, 99, 99, 99, 99, 99, 99};
  // The array is resized to end - first, here from 8 entries to 3, and the return value counts
  // those that came from the file.
  EXPECT_EQ(m->GetIndexRange(2, 5, &indices), 3);
  EXPECT_EQ(indices, (Array<int32_t>{12, 13, 14}));

  // Past the end: what is there, then zeros in place of the old entries.
  indices.assign(5, 99);
  EXPECT_EQ(m->GetIndexRange(4, 8, &indices), 2);
  EXPECT_EQ(indices, (Array<int32_t>{14, 15, 0, 0}));
  // A range wholly past the end is still valid: it returns 0 and gives zeros, unlike the -1 of a
  // refused one.
  EXPECT_EQ(m->GetIndexRange(100, 102, &indices), 0);
  EXPECT_EQ(indices, (Array<int32_t>{0, 0}));
  EXPECT_EQ(m->GetIndexRange(3, 3, &indices), 0);
  EXPECT_TRUE(indices.empty());

  // Refused ranges change nothing.
  indices.assign(2, 99);
  // The last pair asks for 2^62 entries of 4 bytes, or 2^64 bytes, more than a 64-bit size can
  // express.
  for (auto [first, end] : {std::pair<int64_t, int64_t>{5, 2}, {-1, 2}, {INT64_MAX / 2, INT64_MAX}})
    EXPECT_EQ(m->GetIndexRange(first, end, &indices), -1) << first << " " << end;
  EXPECT_EQ(indices, (Array<int32_t>{99, 99}));

  Array<SgTriMesh::Vertex> vertices(3, V(9, 9, 9));
  EXPECT_EQ(m->GetVertexRange(1, 3, &vertices), 1);
  ASSERT_EQ(vertices.size(), 2u);
  EXPECT_EQ(vertices[0].x, 4);
  EXPECT_EQ(vertices[0].z, 6);
  EXPECT_EQ(vertices[0].data[19], 20);  // the record's further bytes come along
  EXPECT_EQ(vertices[1].x, 0);
  EXPECT_EQ(vertices[1].data[0], 0);
  EXPECT_EQ(m->GetVertexRange(2, 1, &vertices), -1);
  EXPECT_EQ(vertices.size(), 2u);
}

// The counts are fixed when the mesh is made; a file cut short later ends
// the scan at what is there, and reads zero-fill the rest.
TEST(SgTriMesh, AFileCutShortLater) {
  WriteFile("v", std::vector<SgTriMesh::Vertex>(1500, V(1, 1, 1)));
  WriteFile<int32_t>("i", {});
  std::shared_ptr<SgTriMesh> m = SgTriMesh::New("v", "i", SgTriMesh::Triangles);
  ASSERT_TRUE(m);
  std::filesystem::resize_file("v", 32 * 2);
  EXPECT_EQ(m->GetVertexCount(), 1500);
  // The scan stops after the two remaining records. Had it counted zero-filled ones, the box would
  // reach down to the origin.
  EXPECT_EQ(m->GetUntransformedBounds(), Box(Vec3(1, 1, 1), Vec3(1, 1, 1)));
  Array<SgTriMesh::Vertex> vertices;
  EXPECT_EQ(m->GetVertexRange(0, 1500, &vertices), 2);
  EXPECT_EQ(vertices[2].x, 0);
}

}  // namespace

namespace {

// Two threads reading different ranges of one mesh at once (the drawing
// side's bounds beside the owning side's reads) each get their own records.
TEST(SgTriMesh, ConcurrentReadsGetTheirOwnRanges) {
  std::vector<int32_t> numbers(4096);
  // Each entry equals its own index, so a range read from the wrong place shows in its first and
  // last values.
  for (int i = 0; i < 4096; ++i) numbers[i] = i;
  WriteFile("i", numbers);
  WriteFile("v", std::vector<SgTriMesh::Vertex>{V(0, 0, 0)});
  std::shared_ptr<SgTriMesh> m = SgTriMesh::New("v", "i", SgTriMesh::Triangles);
  ASSERT_TRUE(m);
  std::atomic<int> wrong{0};
  auto reader = [&](int64_t first) {
    Array<int32_t> got;
    for (int round = 0; round < 2000; ++round) {
      m->GetIndexRange(first, first + 512, &got);
      if (got.front() != first || got.back() != first + 511) ++wrong;
    }
  };
  // The ranges, 0 to 511 and 2048 to 2559, do not overlap, so readers disturbing each other's file
  // position would be noticed.
  std::thread a(reader, 0), b(reader, 2048);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
