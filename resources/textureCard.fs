#version 330 compatibility
// The picture's colours are premultiplied by their alpha; blending takes
// straight colour, so the colour is divided back before the opacity is
// applied.
uniform float opacity;
uniform sampler2D picture;

in vec2 texCoord;
out vec4 fragColor;

void main() {
  vec4 t = texture(picture, texCoord);
  vec3 straight = t.a > 0.0 ? t.rgb / t.a : vec3(0.0);
  fragColor = vec4(straight, t.a * opacity);
}
