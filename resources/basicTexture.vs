#version 330 compatibility
// A textured quad: the cached-group quad, and the shader rectangles, whose
// fragment stages read the texture coordinate as the input texCoord or as
// gl_TexCoord[0].
layout(location = 0) in vec2 point;
layout(location = 1) in vec2 tex;

uniform mat4 mvpMatrix;

out vec2 texCoord;

void main() {
  gl_Position = mvpMatrix * vec4(point, 0.0, 1.0);
  texCoord = tex;
  gl_TexCoord[0] = vec4(tex, 0.0, 1.0);
}
