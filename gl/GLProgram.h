// GLSL programs built on first use, and the record of the program a renderer
// last made current.
//
// A GLProgram holds its source texts from New on and builds the GL program
// at its first _Activate; Delete unbuilds it and the next _Activate builds
// it again from the same texts. Compile and link problems are only printed
// (the GL's info logs, to standard error): the program is used as it is and
// drawing goes on. Everything but New issues GL calls and runs on the thread
// whose context is current; the destructor makes no GL call.
#pragma once

#include <memory>
#include <string>

#include "gfx/Color.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/WeakPtr.h"

class GLProgram : public WeakBase {
public:
  // Copies the texts; an empty geometry text means no geometry stage. No GL
  // call, so it works without a current context.
  static std::shared_ptr<GLProgram> New(const std::string& vertex, const std::string& fragment,
                                        const std::string& geometry);
  ~GLProgram() override = default;

  // Builds the program when it has none (logs printed, statuses not read),
  // then makes it current.
  void _Activate();
  // Makes no program current.
  void _Deactivate();

  // The GL's lookups on the program; -1 for a name it lacks, silently.
  // Meaningful after the first _Activate.
  int GetUniformLocation(const std::string& name) const;
  int GetAttributeLocation(const std::string& name) const;

  // Upload to the current program by name, looked up on every call; a name
  // the program lacks prints "Shader Error: Invalid uniform '<name>'" and a
  // blank line, and uploads nothing. Matrices go up column by column.
  void SetUniform(const std::string& name, float value);
  void SetUniformInt(const std::string& name, int value);
  void SetUniform(const std::string& name, const Mat4& m);
  void SetUniform(const std::string& name, const Mat3& m);
  void SetUniform(const std::string& name, const Vec4& v);
  void SetUniform(const std::string& name, const Vec3& v);
  void SetUniform(const std::string& name, const Vec2& v);
  void SetUniform(const std::string& name, const Color& c);

  // Points the named attribute at client memory (3 or 2 floats a vertex,
  // tightly packed); the array is not enabled here. A name the program lacks
  // prints "Shader Error: Invalid attribute '<name>'" and sets nothing. An
  // empty array is a programming error (the index check).
  void SetAttribute(const std::string& name, const Array<Vec3>& points);
  void SetAttribute(const std::string& name, const Array<Vec2>& points);
  // The same into the buffer bound to GL_ARRAY_BUFFER, from its start.
  void SetVBOAttribute(const std::string& name, int components);

  // Deletes the GL program, if built; a later _Activate builds a new one.
  void Delete();

  // One stage compiled and attached as _Activate does it.
  void _CompileShader(const std::string& text, int type);
  // Prints the program's info log, if it has one.
  void _PrintLog();

  // The GL program name: 0 until built and after Delete.
  unsigned GetProgramName() const { return _program; }

private:
  GLProgram(const std::string& vertex, const std::string& fragment, const std::string& geometry)
      : _vertexSource(vertex), _fragmentSource(fragment), _geometrySource(geometry) {}
  // -1 (with the message) for a name the program lacks.
  int _AttributeOrReport(const std::string& name) const;
  int _UniformOrReport(const std::string& name) const;

  std::string _vertexSource;
  std::string _fragmentSource;
  std::string _geometrySource;
  unsigned _program = 0;
};

// The program last made current through this record. A renderer and
// everything it makes share one, so a program is switched only when another
// is current. It never asks the GL: a program made current by other means
// is not seen.
struct GLContext {
  // Records and activates p unless p is the program already recorded (then
  // no GL call at all).
  void SetProgram(const std::shared_ptr<GLProgram>& p);

  std::shared_ptr<GLProgram> program;
};
