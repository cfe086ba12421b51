/*
 * Builds GLSL programs from stored texts and feeds them uniforms and vertex arrays by name.
 * GLContext::SetProgram compares the wanted program with its record and calls _Activate on a
 * change; _Activate compiles, links and validates while the program name is still 0, then makes it
 * current. The setters look the name up, report a missing one and otherwise upload to whatever
 * program is current, so activation has to come first.
 */
#include "gl/GLProgram.h"

#include <cstdio>

#include "gl/GL.h"
#include "util/Error.h"

// The shader's info log, when it has one, with the stage's word.
static void _PrintShaderLog(GLint shader, GLint type) {
  char log[1000];
  GLsizei length = 0;
  glGetShaderInfoLog(GLuint(shader), sizeof log, &length, log);
  // The length leaves out the terminating zero, so 0 means an empty log; text past 999 characters
  // is cut to fit the buffer.
  if (length < 1) return;
  const char* logtype = type == GL_GEOMETRY_SHADER  ? "Geometry"
                        : type == GL_VERTEX_SHADER  ? "Vertex"
                        : type == GL_FRAGMENT_SHADER ? "Fragment"
                                                     : nullptr;
  VB_ASSERT(logtype);
  fprintf(stderr, "%s Shader Info Log: %s\n", logtype, log);
}

namespace {

// Asks for the length first; GL reports 0 when there is no log. A longer log is cut to 999
// characters plus the terminating zero.
void PrintProgramLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length < 1) return;
  char log[1000];
  GLsizei written = 0;
  glGetProgramInfoLog(program, sizeof log, &written, log);
  fprintf(stderr, "Prog Info Log: %s\n", log);
}

}  // namespace

std::shared_ptr<GLProgram> GLProgram::New(const std::string& vertex, const std::string& fragment,
                                          const std::string& geometry) {
  return std::shared_ptr<GLProgram>(new GLProgram(vertex, fragment, geometry));
}

// Attaches to _program, which must therefore be created before the first stage is compiled.
void GLProgram::_CompileShader(const std::string& text, int type) {
  GLuint shader = glCreateShader(GLenum(type));
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  _PrintShaderLog(GLint(shader), type);
  glCompileShader(shader);
  _PrintShaderLog(GLint(shader), type);
  glAttachShader(_program, shader);
}

void GLProgram::_Activate() {
  VB_TRACE();
  // The name 0 stands for "not built", so later activations skip straight to glUseProgram.
  if (_program == 0) {
    _program = glCreateProgram();
    VB_ASSERT(_program);
    _CompileShader(_vertexSource, GL_VERTEX_SHADER);
    _CompileShader(_fragmentSource, GL_FRAGMENT_SHADER);
    if (!_geometrySource.empty()) _CompileShader(_geometrySource, GL_GEOMETRY_SHADER);
    glLinkProgram(_program);
    PrintProgramLog(_program);
    // Validation tests the program against the current GL state and writes a new info log, hence
    // the second print.
    glValidateProgram(_program);
    PrintProgramLog(_program);
  }
  glUseProgram(_program);
}

void GLProgram::_Deactivate() { glUseProgram(0); }

void GLProgram::_PrintLog() { PrintProgramLog(_program); }

int GLProgram::GetUniformLocation(const std::string& name) const {
  return glGetUniformLocation(_program, name.c_str());
}

int GLProgram::GetAttributeLocation(const std::string& name) const {
  return glGetAttribLocation(_program, name.c_str());
}

int GLProgram::_UniformOrReport(const std::string& name) const {
  int location = GetUniformLocation(name);
  if (location < 0) Println("Shader Error: Invalid uniform '%'\n", name);
  return location;
}

int GLProgram::_AttributeOrReport(const std::string& name) const {
  int location = GetAttributeLocation(name);
  if (location < 0) Println("Shader Error: Invalid attribute '%'", name);
  return location;
}

void GLProgram::SetUniform(const std::string& name, float value) {
  int location = _UniformOrReport(name);
  if (location >= 0) glUniform1f(location, value);
}

void GLProgram::SetUniformInt(const std::string& name, int value) {
  int location = _UniformOrReport(name);
  if (location >= 0) glUniform1i(location, value);
}

void GLProgram::SetUniform(const std::string& name, const Mat4& m) {
  int location = _UniformOrReport(name);
  if (location < 0) return;
  float values[16];
  // ColumnMajor already gives the order GL expects, so the transpose argument stays GL_FALSE.
  ColumnMajor(m, values);
  glUniformMatrix4fv(location, 1, GL_FALSE, values);
}

void GLProgram::SetUniform(const std::string& name, const Mat3& m) {
  int location = _UniformOrReport(name);
  if (location < 0) return;
  float values[9];
  ColumnMajor(m, values);
  glUniformMatrix3fv(location, 1, GL_FALSE, values);
}

void GLProgram::SetUniform(const std::string& name, const Vec4& v) {
  int location = _UniformOrReport(name);
  if (location >= 0) glUniform4fv(location, 1, &v[0]);
}

void GLProgram::SetUniform(const std::string& name, const Vec3& v) {
  int location = _UniformOrReport(name);
  if (location >= 0) glUniform3fv(location, 1, &v[0]);
}

void GLProgram::SetUniform(const std::string& name, const Vec2& v) {
  int location = _UniformOrReport(name);
  if (location >= 0) glUniform2fv(location, 1, &v[0]);
}

void GLProgram::SetUniform(const std::string& name, const Color& c) {
  int location = _UniformOrReport(name);
  // Reads three floats starting at r, so the next two components must follow it directly in
  // memory.
  if (location >= 0) glUniform3fv(location, 1, &c.r);
}

void GLProgram::SetAttribute(const std::string& name, const Array<Vec3>& points) {
  int location = _AttributeOrReport(name);
  if (location < 0) return;
  // The pointer is a client address only while GL_ARRAY_BUFFER is bound to 0; with a buffer bound,
  // GL would take it as a byte offset. GL copies nothing here, so the array must stay alive and
  // unresized until the draw call.
  glVertexAttribPointer(GLuint(location), 3, GL_FLOAT, GL_FALSE, 0, &points[0]);
}

void GLProgram::SetAttribute(const std::string& name, const Array<Vec2>& points) {
  int location = _AttributeOrReport(name);
  if (location < 0) return;
  glVertexAttribPointer(GLuint(location), 2, GL_FLOAT, GL_FALSE, 0, &points[0]);
}

void GLProgram::SetVBOAttribute(const std::string& name, int components) {
  int location = _AttributeOrReport(name);
  if (location < 0) return;
  // Null means offset 0 in the bound buffer. The attribute remembers that buffer, so binding
  // another one afterwards does not redirect it.
  glVertexAttribPointer(GLuint(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
}

void GLProgram::Delete() {
  if (_program == 0) return;
  glDeleteProgram(_program);
  // Back to 0, so that the next _Activate builds again; locations looked up before may differ in
  // the new program.
  _program = 0;
}

void GLContext::SetProgram(const std::shared_ptr<GLProgram>& p) {
  // Compares identity, not source text: two programs built from equal texts count as different. A
  // null p returns here while nothing is recorded, and otherwise reaches the assert.
  if (program.get() == p.get()) return;
  VB_ASSERT(p);
  program = p;
  program->_Activate();
}
