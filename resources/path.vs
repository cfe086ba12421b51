#version 330 compatibility
// Path fill (a fan from the centroid, edge coordinate 0 there and 1 on the
// rim) and stroke (a strip, edge coordinate +1 and -1 on its two sides).
// Every outline vertex moves half a pixel further along its miter offset,
// so the fragment stage can fade the edge over one pixel without eating
// into the shape: strokes grow outward on both sides, and fills outward
// for outlines that run counter-clockwise.
layout(location = 0) in vec2 vertex;
layout(location = 1) in vec2 tex;
layout(location = 2) in vec2 offset;
layout(location = 3) in float offsetScale;

uniform mat4 mvpMatrix;
uniform float width;
uniform float height;

out vec2 edge;

void main() {
  vec4 p = mvpMatrix * vec4(vertex, 0.0, 1.0);
  vec4 d = mvpMatrix * vec4(offset, 0.0, 0.0);
  // The offset's length in pixels (zero before the target size is known,
  // or at the fan's centre, whose offset is zero).
  vec2 pixels = d.xy / p.w * 0.5 * vec2(width, height);
  float span = sqrt(dot(pixels, pixels));
  vec2 grow = span > 1e-6 ? offset * (0.5 * offsetScale / span) : vec2(0.0);
  gl_Position = mvpMatrix * vec4(vertex + grow, 0.0, 1.0);
  edge = tex;
}
