#version 330 compatibility
// Hairlines: one-pixel lines through the path's points.
layout(location = 0) in vec2 vertex;

uniform mat4 mvpMatrix;

void main() {
  gl_Position = mvpMatrix * vec4(vertex, 0.0, 1.0);
}
