// A GL program of one shader of a given type, built on first activation,
// with float and int uniform setters by name: a simpler relative of
// GLProgram. Compile and link problems show only through the program's
// info log on standard error. Everything but the constructor issues GL
// calls and needs a current context; the destructor makes no GL call.
#pragma once

#include <string>

#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class GLShader : public WeakBase, public PtrBase {
public:
  GLShader(std::string source, unsigned type) : _source(std::move(source)), _type(type) {}
  ~GLShader() override = default;

  // Builds the program when it has none, then makes it current.
  void Activate();
  // Makes no program current.
  void Deactivate();
  // Upload by name to the current program; a name the program lacks prints
  // "Shader Error: Invalid uniform '<name>'" and a blank line.
  void SetUniform(std::string name, float value);
  void SetUniformInt(std::string name, int value);
  // Prints the program's info log, if it has one.
  void _PrintLog();
  // Deletes the GL program, if built; the next Activate builds anew.
  void Delete();

  unsigned GetProgramName() const { return _program; }
  unsigned GetShaderName() const { return _shader; }

private:
  std::string _source;
  unsigned _program = 0;
  unsigned _shader = 0;
  unsigned _type;
};
