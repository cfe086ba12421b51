/*
 * Builds a GL program from one shader's source the first time it is activated and keeps it for
 * later activations. The uniform setters look a name up in that program but upload to whichever
 * program is current, so Activate has to come before them. Deleting clears the program name, and
 * that alone makes the next activation build again.
 */
#include "gl/GLShader.h"

#include <cstdio>

#include "gl/GL.h"
#include "util/Error.h"

void GLShader::_PrintLog() {
  GLint length = 0;
  glGetProgramiv(_program, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating zero and is 0 when there is no log; a log over 999
  // characters is cut to fit the buffer.
  if (length <= 0) return;
  char log[1000];
  GLsizei written = 0;
  glGetProgramInfoLog(_program, sizeof log, &written, log);
  fprintf(stderr, "Prog Info Log: %s\n", log);
}

void GLShader::Activate() {
  VB_TRACE();
  if (_program == 0) {
    _program = glCreateProgram();
    VB_ASSERT(_program);
    _shader = glCreateShader(_type);
    const char* source = _source.c_str();
    const GLint length = -1;  // up to the terminating zero
    glShaderSource(_shader, 1, &source, &length);
    _PrintLog();
    glCompileShader(_shader);
    _PrintLog();
    glAttachShader(_program, _shader);
    glLinkProgram(_program);
    _PrintLog();
    glValidateProgram(_program);
    _PrintLog();
  }
  glUseProgram(_program);
}

void GLShader::Deactivate() { glUseProgram(0); }

namespace {

// The uniform's location in the program; -1, with the message, when absent.
GLint UniformOrReport(GLuint program, const std::string& name) {
  GLint location = glGetUniformLocation(program, name.c_str());
  if (location < 0) Println("Shader Error: Invalid uniform '%'\n", name);
  return location;
}

}  // namespace

void GLShader::SetUniform(std::string name, float value) {
  GLint location = UniformOrReport(_program, name);
  if (location >= 0) glUniform1f(location, value);
}

void GLShader::SetUniformInt(std::string name, int value) {
  GLint location = UniformOrReport(_program, name);
  if (location >= 0) glUniform1i(location, value);
}

void GLShader::Delete() {
  if (_program == 0) return;
  glDeleteProgram(_program);
  _program = 0;
}
