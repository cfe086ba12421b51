#version 330 compatibility
// A text quad: positions and texture coordinates of its alpha texture.
layout(location = 0) in vec2 point;
layout(location = 1) in vec2 tex;

uniform mat4 mvpMatrix;

out vec2 texCoord;

void main() {
  gl_Position = mvpMatrix * vec4(point, 0.0, 1.0);
  texCoord = tex;
}
