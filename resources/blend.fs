#version 330 compatibility
// A cached group's texture drawn back at the group's opacity. The texture
// holds colour already weighted by its alpha, so it is divided back.
uniform float opacity;
uniform sampler2D cache;

in vec2 texCoord;
out vec4 fragColor;

void main() {
  vec4 t = texture(cache, texCoord);
  vec3 straight = t.a > 0.0 ? t.rgb / t.a : vec3(0.0);
  fragColor = vec4(straight, t.a * opacity);
}
