/*
 * Checks how shader programs are built, made current and fed with uniforms, attributes and vertex
 * data on a headless GL context. Fixture tests begin with no program current and an empty call
 * record, so exact call counts reveal work that was skipped, such as a second build or the upload
 * of an unchanged value. What did reach the GL is then read back from the GL itself, as link
 * status, uniform values, buffer contents or pixels. Programs are built on first activation, so a
 * test must activate one before it asks for locations or sets values. The death tests work without
 * the fixture and expect the process to abort.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gl/GLProgram.h"
#include "gl/GLUniform.h"
#include "gl/GLVertexBuffer.h"
#include "util/Resources.h"

namespace {

using gl_calls::Get;

const char* kVertex = R"(#version 330 compatibility
layout(location = 0) in vec2 point;
uniform mat4 mvpMatrix;
void main() { gl_Position = mvpMatrix * vec4(point, 0.0, 1.0); }
)";
// All the uniforms contribute to the output colour, which keeps the linker from dropping any of
// them; a dropped uniform would have location -1 and the setter tests could not read it back.
const char* kFragment = R"(#version 330 compatibility
uniform vec4 color;
uniform vec3 tint;
uniform vec2 pair;
uniform float level;
uniform int flag;
uniform mat3 turn;
out vec4 fragColor;
void main() {
  fragColor = color + vec4(tint + turn * vec3(pair, level), float(flag));
}
)";
// Passes triangles through unchanged; it only serves to give a program a third stage.
const char* kGeometry = R"(#version 330 compatibility
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }
  EndPrimitive();
}
)";

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    HeadlessGL& gl = gl_test::Context();
    gl_test::UseResources();
    glUseProgram(0);
    glDisable(GL_BLEND);
    glViewport(0, 0, gl.Width(), gl.Height());
    // Cleared after the state calls, because the glUseProgram above would otherwise show up in the
    // counts of the test.
    gl_calls::Reset();
  }
};

bool Linked(unsigned program) {
  // Starting at 0 means that a query which fails and writes nothing counts as not linked.
  GLint status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  return status == GL_TRUE;
}

// Every shader pair of the resources folder builds without a log, each
// attribute sits at the location its users enable by number, and every
// uniform the renderers set is active.
TEST_F(ProgramTest, ResourceShadersBuildWithTheirBindingContract) {
  // One row per shader pair: the two file names, the attributes with the location number they must
  // have, and the uniforms that must survive linking.
  struct Pair {
    const char* vertex;
    const char* fragment;
    std::vector<std::pair<const char*, int>> attributes;
    std::vector<const char*> uniforms;
  } const pairs[] = {
      {"path.vs", "path.fs", {{"vertex", 0}, {"tex", 1}, {"offset", 2}, {"offsetScale", 3}},
       {"color", "width", "height", "mvpMatrix"}},
      {"pathHairline.vs", "pathHairline.fs", {{"vertex", 0}}, {"color", "mvpMatrix"}},
      {"text.vs", "text.fs", {{"point", 0}, {"tex", 1}}, {"color", "opacity", "mvpMatrix"}},
      {"textureCard.vs", "textureCard.fs", {{"point", 0}, {"tex", 1}}, {"opacity", "mvpMatrix"}},
      {"basicTexture.vs", "blend.fs", {{"point", 0}, {"tex", 1}}, {"opacity", "mvpMatrix"}},
      {"plot.vs", "plot.fs", {{"point", 0}}, {"color", "mvpMatrix"}},
  };
  for (const Pair& pair : pairs) {
    // The assertions in the loop are shared by all rows, so the trace adds the vertex file name to
    // a failure message.
    SCOPED_TRACE(pair.vertex);
    auto program = GLProgram::New(ReadResource(pair.vertex), ReadResource(pair.fragment), "");
    // The capture surrounds the activation because that is when the texts are compiled and linked;
    // any log printed then makes the comparison with an empty text fail.
    testing::internal::CaptureStderr();
    program->_Activate();
    const std::string logs = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logs, "");
    EXPECT_TRUE(Linked(program->GetProgramName()));
    for (const auto& [name, location] : pair.attributes)
      EXPECT_EQ(program->GetAttributeLocation(name), location) << name;
    // Location 0 is valid. Only -1 means that the name is unknown or that the linker removed the
    // uniform as unused.
    for (const char* name : pair.uniforms) EXPECT_GE(program->GetUniformLocation(name), 0) << name;
    program->Delete();
  }
  // A shader rectangle's fragment text may read the texture coordinate
  // either way; both keep "tex" at 1.
  for (const char* read : {"in vec2 texCoord; out vec4 c; void main() { c = vec4(texCoord, 0, 1); }",
                           "void main() { gl_FragColor = gl_TexCoord[0]; }"}) {
    // The version line is put in front of both snippets. The second one needs the compatibility
    // profile, since gl_FragColor and gl_TexCoord do not exist in core 3.30.
    auto program = GLProgram::New(ReadResource("basicTexture.vs"),
                                  std::string("#version 330 compatibility\n") + read, "");
    program->_Activate();
    EXPECT_TRUE(Linked(program->GetProgramName())) << read;
    EXPECT_EQ(program->GetAttributeLocation("point"), 0);
    EXPECT_EQ(program->GetAttributeLocation("tex"), 1);
    program->Delete();
  }
}

TEST_F(ProgramTest, BuiltLazilyOnceAndAgainAfterDelete) {
  auto program = GLProgram::New(kVertex, kFragment, "");
  EXPECT_EQ(Get().Total(), 0);  // New makes no GL call
  EXPECT_EQ(program->GetProgramName(), 0u);

  program->_Activate();
  EXPECT_EQ(Get().Count("glCreateProgram"), 1);
  // The record keeps the order of creation, so this fixes vertex before fragment as well as the
  // number of stages.
  EXPECT_EQ(Get().shaderTypes, (std::vector<GLenum>{GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}));
  EXPECT_EQ(Get().Count("glLinkProgram"), 1);
  EXPECT_EQ(Get().Count("glUseProgram"), 1);
  const unsigned first = program->GetProgramName();
  EXPECT_TRUE(Linked(first));

  // Activated again: only made current.
  gl_calls::Reset();
  program->_Activate();
  EXPECT_EQ(Get().Total(), 1);
  EXPECT_EQ(Get().Count("glUseProgram"), 1);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(unsigned(current), first);
  // Deactivating before the delete matters: the GL only marks a program for deletion while it is
  // current, and glIsProgram could then still report it as existing.
  program->_Deactivate();
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);

  // Deleted, then built anew from the kept texts.
  program->Delete();
  EXPECT_EQ(program->GetProgramName(), 0u);
  EXPECT_FALSE(glIsProgram(first));
  program->Delete();  // nothing left to delete
  gl_calls::Reset();
  program->_Activate();
  EXPECT_EQ(Get().Count("glCreateProgram"), 1);
  // The new name is compared with 0 and not with the first one, because the GL may hand out a
  // freed name again.
  EXPECT_NE(program->GetProgramName(), 0u);
  EXPECT_TRUE(Linked(program->GetProgramName()));
  program->Delete();

  // A geometry text adds its stage after the fragment stage.
  gl_calls::Reset();
  auto withGeometry = GLProgram::New(kVertex, kFragment, kGeometry);
  withGeometry->_Activate();
  EXPECT_EQ(Get().shaderTypes,
            (std::vector<GLenum>{GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER}));
  EXPECT_TRUE(Linked(withGeometry->GetProgramName()));
  withGeometry->Delete();
}

TEST_F(ProgramTest, BrokenShaderPrintsItsLogsAndDrawingGoesOn) {
  // Only the fragment text is broken, by an undeclared identifier. The fragment and link logs must
  // therefore appear and the vertex log must not.
  auto broken = GLProgram::New(kVertex, "#version 330 compatibility\nvoid main() { oops; }", "");
  testing::internal::CaptureStderr();
  broken->_Activate();
  const std::string logs = testing::internal::GetCapturedStderr();
  EXPECT_NE(logs.find("Fragment Shader Info Log: "), std::string::npos) << logs;
  EXPECT_NE(logs.find("oops"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Prog Info Log: "), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Vertex Shader Info Log: "), std::string::npos) << logs;
  EXPECT_FALSE(Linked(broken->GetProgramName()));
  // Draws zero vertices with the unlinked program still in place, to show that a failed build does
  // not end the process.
  glDrawArrays(GL_TRIANGLES, 0, 0);
  broken->Delete();
  // The failed program leaves GL errors behind. They are drained one flag at a time so that they
  // cannot be blamed on later calls.
  while (glGetError() != GL_NO_ERROR) {
  }

  // A good program afterwards draws as usual: a red quad over the picture.
  HeadlessGL& gl = gl_test::Context();
  auto good = GLProgram::New(kVertex, "#version 330 compatibility\nuniform vec4 color;\n"
                                      "out vec4 c; void main() { c = color; }", "");
  good->_Activate();
  good->SetUniform("mvpMatrix", Mat4::Identity());
  good->SetUniform("color", Vec4(1, 0, 0, 1));
  // Strip order: bottom left, bottom right, top left, top right. The two triangles cover all of
  // clip space, since the matrix is identity.
  Array<Vec2> quad{Vec2(-1, -1), Vec2(1, -1), Vec2(-1, 1), Vec2(1, 1)};
  // The number 0 can be used directly because kVertex fixes the location of point in its layout
  // qualifier.
  glEnableVertexAttribArray(0);
  good->SetAttribute("point", quad);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The enable flag is context state and would otherwise stay on for the tests that follow.
  glDisableVertexAttribArray(0);
  EXPECT_EQ(gl.ReadPixel(gl.Width() / 2, gl.Height() / 2), (HeadlessGL::Pixel{255, 0, 0, 255}));
  good->Delete();
}

TEST_F(ProgramTest, MissingNamesAndTheSettersByName) {
  auto program = GLProgram::New(kVertex, kFragment, "");
  program->_Activate();
  const unsigned name = program->GetProgramName();
  EXPECT_EQ(program->GetUniformLocation("absent"), -1);
  EXPECT_EQ(program->GetAttributeLocation("absent"), -1);

  // These messages go to standard output, unlike the compile and link logs, which are captured
  // from standard error.
  testing::internal::CaptureStdout();
  program->SetUniform("absent", 1.0f);
  program->SetAttribute("nowhere", Array<Vec2>{Vec2(0, 0)});
  program->SetVBOAttribute("nowhere", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Shader Error: Invalid uniform 'absent'\n\n"
            "Shader Error: Invalid attribute 'nowhere'\n"
            "Shader Error: Invalid attribute 'nowhere'\n");

  // Each setter reaches its uniform; matrices arrive column by column.
  Mat4 m;
  Mat3 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // All entries within a matrix differ, so a transposed upload cannot pass: m(0, 1) is 1 but
      // m(1, 0) is 4. The 3x3 matrix holds 10 to 18.
      m(r, c) = float(r * 4 + c);
      if (r < 3 && c < 3) t(r, c) = float(10 + r * 3 + c);
    }
  // A second capture proves that the setters print nothing when the name exists.
  testing::internal::CaptureStdout();
  program->SetUniform("mvpMatrix", m);
  program->SetUniform("turn", t);
  program->SetUniform("color", Vec4(0.5f, 0.25f, 0.125f, 1));
  program->SetUniform("tint", Vec3(1, 2, 3));
  program->SetUniform("pair", Vec2(4, 5));
  program->SetUniform("level", 6.5f);
  program->SetUniformInt("flag", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  float values[16];
  glGetUniformfv(name, program->GetUniformLocation("mvpMatrix"), values);
  // Row r of column c sits at c * 4 + r. For example m(1, 0) = 4 is expected in values[1], and
  // m(0, 1) = 1 in values[4].
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(values[c * 4 + r], m(r, c));
  glGetUniformfv(name, program->GetUniformLocation("turn"), values);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(values[c * 3 + r], t(r, c));
  glGetUniformfv(name, program->GetUniformLocation("color"), values);
  EXPECT_EQ(Vec4(values[0], values[1], values[2], values[3]), Vec4(0.5f, 0.25f, 0.125f, 1));
  glGetUniformfv(name, program->GetUniformLocation("tint"), values);
  EXPECT_EQ(Vec3(values[0], values[1], values[2]), Vec3(1, 2, 3));
  // A Color goes into the same vec3 uniform as the Vec3 before it, with new values so that the old
  // ones cannot satisfy the check.
  program->SetUniform("tint", Color(0.25f, 0.5f, 0.75f));
  glGetUniformfv(name, program->GetUniformLocation("tint"), values);
  EXPECT_EQ(Color(values[0], values[1], values[2]), Color(0.25f, 0.5f, 0.75f));
  glGetUniformfv(name, program->GetUniformLocation("pair"), values);
  EXPECT_EQ(Vec2(values[0], values[1]), Vec2(4, 5));
  glGetUniformfv(name, program->GetUniformLocation("level"), values);
  EXPECT_EQ(values[0], 6.5f);
  GLint flag = 0;
  glGetUniformiv(name, program->GetUniformLocation("flag"), &flag);
  EXPECT_EQ(flag, 7);
  program->Delete();
}

// The context remembers the program it set last and compares against that. Setting a new one
// builds it if needed and makes it current; setting the same one again makes no GL call.
TEST_F(ProgramTest, ContextSwitchesOnlyToAnotherProgram) {
  auto a = GLProgram::New(kVertex, kFragment, "");
  auto b = GLProgram::New(kVertex, kFragment, "");
  GLContext context;
  context.SetProgram(a);
  EXPECT_EQ(context.program, a);
  EXPECT_EQ(Get().Count("glCreateProgram"), 1);
  EXPECT_EQ(Get().Count("glUseProgram"), 1);

  gl_calls::Reset();
  context.SetProgram(a);
  EXPECT_EQ(Get().Total(), 0);

  context.SetProgram(b);
  EXPECT_EQ(context.program, b);
  EXPECT_EQ(Get().Count("glUseProgram"), 1);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  // Asks the GL which program is current, so the check does not rest on the record kept by the
  // context.
  EXPECT_EQ(unsigned(current), b->GetProgramName());

  // A program made current elsewhere is not seen.
  b->_Deactivate();
  gl_calls::Reset();
  context.SetProgram(b);
  // The GL now has program 0 current, yet the context still holds b and skips the switch. Code
  // that calls _Deactivate directly must not count on SetProgram to bring the same program back.
  EXPECT_EQ(Get().Total(), 0);
  a->Delete();
  b->Delete();
}

TEST_F(ProgramTest, UniformUploadsOnlyChanges) {
  auto program = GLProgram::New(kVertex, kFragment, "");
  program->_Activate();
  // The second argument is the value taken to be in the GL already. It has to match, or a first
  // Set with that value would be skipped wrongly; a freshly linked program starts its uniforms at
  // zero.
  GLUniform<float> level(program->GetUniformLocation("level"), 0);
  GLUniform<Vec4> color(program->GetUniformLocation("color"), Vec4(0, 0, 0, 0));
  GLUniform<Color> tint(program->GetUniformLocation("tint"), Black);
  GLUniform<Mat4> matrix(program->GetUniformLocation("mvpMatrix"), Mat4());
  GLUniform<float> absent(program->GetUniformLocation("absent"), 0);
  gl_calls::Reset();

  level.Set(0);
  color.Set(Vec4(0, 0, 0, 0));
  tint.Set(Black);
  matrix.Set(Mat4());
  // All four values equal the ones given at construction, so nothing is uploaded.
  EXPECT_EQ(Get().Total(), 0);

  const float nan = std::nanf("");
  level.Set(nan);
  level.Set(nan);  // NaN never compares equal: uploaded every time
  EXPECT_EQ(Get().Count("glUniform1f"), 2);
  level.Set(1.5f);
  level.Set(1.5f);
  // The first 1.5 differs from the stored NaN and makes the third upload; the second equals the
  // stored value and is skipped.
  EXPECT_EQ(Get().Count("glUniform1f"), 3);

  color.Set(Vec4(0, 0, 0, 1));  // only the last component differs
  color.Set(Vec4(0, 0, 0, 1));
  EXPECT_EQ(Get().Count("glUniform4fv"), 1);
  tint.Set(Color(0, 0, 1));
  tint.Set(Color(0, 0, 1));
  EXPECT_EQ(Get().Count("glUniform3fv"), 1);

  Mat4 m = Mat4::Identity();
  m(1, 3) = 9;  // a translation entry: column 3, so element 3 * 4 + 1
  matrix.Set(m);
  EXPECT_EQ(Get().Count("glUniformMatrix4fv"), 1);
  // An ASSERT, because the loop below indexes sixteen elements and must not run on a shorter
  // record.
  ASSERT_EQ(Get().lastMatrix.size(), 16u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Get().lastMatrix[c * 4 + r], m(r, c));
  matrix.Set(m);
  EXPECT_EQ(Get().Count("glUniformMatrix4fv"), 1);
  float values[16];
  glGetUniformfv(program->GetProgramName(), matrix.location, values);
  // Index 13 is 3 * 4 + 1, the place of m(1, 3) in column order.
  EXPECT_EQ(values[13], 9.0f);

  // A uniform the program lacks (-1) uploads to nowhere, silently.
  EXPECT_EQ(absent.location, -1);
  // The value is remembered even without a location, and the GL ignores an upload to -1 without
  // raising an error.
  absent.Set(3);
  EXPECT_EQ(absent.value, 3.0f);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  program->Delete();
}

// The store is allocated anew only when the data outgrows it; smaller or equal data is written
// into the existing one. SetPoints also has to leave GL_ARRAY_BUFFER bound as it found it.
TEST_F(ProgramTest, VertexBufferStoreOnlyGrowsAndBindingStays) {
  GLVertexBuffer<Vec2> buffer;
  EXPECT_NE(buffer.GetBuffer(), 0u);
  EXPECT_EQ(buffer.GetCount(), 0);
  // The count is in points and the capacity in bytes. A capacity of -1 marks a buffer that has had
  // no upload yet.
  EXPECT_EQ(buffer.GetCapacity(), -1);

  GLuint other = 0;
  // A second buffer is bound so that a binding left changed by SetPoints would be noticed.
  glGenBuffers(1, &other);
  glBindBuffer(GL_ARRAY_BUFFER, other);
  gl_calls::Reset();
  auto points = [](int n) {
    Array<Vec2> a;
    for (int i = 0; i < n; ++i) a.push_back(Vec2(float(i), float(-i)));
    return a;
  };
  // At 8 bytes per point, 10 points allocate 80 bytes. Then 4 and again 10 fit, equality included,
  // and 12 points need 96 bytes and force a new store.
  for (int n : {10, 4, 10, 12}) buffer.SetPoints(points(n), GL_DYNAMIC_DRAW);
  EXPECT_EQ(Get().bufferUploads,
            (std::vector<std::string>{"Data", "SubData", "SubData", "Data"}));
  EXPECT_EQ(Get().bufferDataSizes, (std::vector<long>{10 * 8, 12 * 8}));
  EXPECT_EQ(buffer.GetCount(), 12);
  EXPECT_EQ(buffer.GetCapacity(), 12 * 8);
  GLint bound = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), other);

  // An upload into a smaller one overwrites only the beginning.
  buffer.SetPoints(points(3), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.GetBuffer());
  // Twelve points are read, the full 96 bytes of the store, although the last upload held three.
  Vec2 stored[12];
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof stored, stored);
  EXPECT_EQ(stored[2], Vec2(2, -2));
  // The last upload covers elements 0 to 2, so element 11 still comes from the upload of twelve
  // points.
  EXPECT_EQ(stored[11], Vec2(11, -11));

  // Bound already: nothing rebinds; an empty array changes no store.
  gl_calls::Reset();
  // The buffer is bound already since the read-back above, so a total of zero means neither a bind
  // nor an upload. The count drops to 0 while the capacity stays at 96.
  buffer.SetPoints(Array<Vec2>(), GL_DYNAMIC_DRAW);
  EXPECT_EQ(buffer.GetCount(), 0);
  EXPECT_EQ(buffer.GetCapacity(), 12 * 8);
  EXPECT_EQ(Get().Total(), 0);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), buffer.GetBuffer());

  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // glDeleteBuffers takes a pointer to names, so the name is first copied into a variable.
  GLuint name = buffer.GetBuffer();
  glDeleteBuffers(1, &name);
  glDeleteBuffers(1, &other);
}

// ---- Fatal paths (each in a fresh process) ----

TEST(ProgramDeathTest, NoProgramFromTheGLIsFatal) {
  // Without a current context the GL makes no program.
  EXPECT_DEATH(GLProgram::New(kVertex, kFragment, "")->_Activate(),
               "Assertion failed: _program in void GLProgram::_Activate\\(\\)");
}

// The context is created inside the statement, which runs in the child process. Without it the
// activation would abort first, with a different message. The expected failure is the access to
// element 0 of an array of size 0.
TEST(ProgramDeathTest, EmptyAttributeArrayIsFatal) {
  EXPECT_DEATH(
      {
        gl_test::Context();
        auto program = GLProgram::New(kVertex, kFragment, "");
        program->_Activate();
        program->SetAttribute("point", Array<Vec3>());
      },
      "invalid array index: 0 \\(array size: 0\\)");
}

}  // namespace
