#version 330 compatibility
// Solid colour; the alpha fades to zero over the last pixel before the edge
// coordinate reaches 1 (its screen-space rate gives the distance in pixels).
uniform vec4 color;

in vec2 edge;
out vec4 fragColor;

void main() {
  float t = abs(edge.x);
  float rate = max(fwidth(t), 1e-6);
  float coverage = clamp((1.0 - t) / rate, 0.0, 1.0);
  fragColor = vec4(color.rgb, color.a * coverage);
}
