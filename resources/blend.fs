#version 330 compatibility
// A cached group's texture drawn back at the group's opacity. The texture
// holds colour already multiplied by its alpha, and it is blended with
// source factor one: scaling all four components by the opacity gives the
// group's picture at that opacity over what lies below.
uniform float opacity;
uniform sampler2D cache;

in vec2 texCoord;
out vec4 fragColor;

void main() {
  fragColor = texture(cache, texCoord) * opacity;
}
