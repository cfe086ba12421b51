#version 330 compatibility
// Solid colour; the alpha fades to zero over the last pixel before the edge
// coordinate reaches 1 (the length of its screen-space gradient gives the
// distance in pixels, the same for edges of every direction).
uniform vec4 color;

in vec2 edge;
out vec4 fragColor;

void main() {
  float t = abs(edge.x);
  // The rate of the signed coordinate: its magnitude's rate vanishes where
  // a stroke's centre crosses a block of pixels.
  float rate = max(length(vec2(dFdx(edge.x), dFdy(edge.x))), 1e-6);
  float coverage = clamp((1.0 - t) / rate, 0.0, 1.0);
  fragColor = vec4(color.rgb, color.a * coverage);
}
