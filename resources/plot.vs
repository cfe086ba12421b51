#version 330 compatibility
// Debug lines.
layout(location = 0) in vec3 point;

uniform mat4 mvpMatrix;

void main() {
  gl_Position = mvpMatrix * vec4(point, 1.0);
}
