// Counts the calls the library makes to a few GL entry points. The test
// program defines those entry points itself (GLCalls.cpp): the library's
// calls bind to them, they note the call and pass it on to the GL.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gl/GL.h"

namespace gl_calls {

struct Log {
  std::map<std::string, int> counts;       // by entry point name
  std::vector<GLenum> shaderTypes;         // glCreateShader's arguments, in order
  std::vector<float> lastMatrix;           // glUniformMatrix4fv's 16 values
  std::vector<long> bufferDataSizes;       // glBufferData's sizes, in order
  std::vector<std::string> bufferUploads;  // "Data" or "SubData", in order
  GLenum drawMode = 0;                     // the last glDrawArrays
  GLsizei drawCount = 0;
  int viewport[4] = {0, 0, 0, 0};                 // the last glViewport
  std::vector<GLenum> drawModes;           // every glDrawArrays's mode, in order
  std::vector<GLuint> deletedBuffers;      // names given to glDeleteBuffers
  std::vector<GLuint> deletedVertexArrays; // names given to glDeleteVertexArrays
  std::vector<GLuint> deletedTextures;     // names given to glDeleteTextures
  std::vector<std::pair<int, int>> textureUploads;  // glTexImage2D's level-0 sizes
  // When not 0, glCheckFramebufferStatus answers this instead of asking.
  GLenum forcedFramebufferStatus = 0;
  int Count(const std::string& name) const {
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
  int Total() const {
    int n = 0;
    for (const auto& [name, count] : counts) n += count;
    return n;
  }
};

// Empties the log and ends a forced framebuffer status (the largest
// texture size set below stays).
void Reset();
// What glGetIntegerv answers for GL_MAX_TEXTURE_SIZE: the GL's own value
// when 0 (the default).
void SetMaxTextureSize(int size);
// Makes glCheckFramebufferStatus answer status until the next Reset.
void ForceFramebufferStatus(GLenum status);
const Log& Get();

}  // namespace gl_calls
