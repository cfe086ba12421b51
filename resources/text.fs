#version 330 compatibility
// The glyphs' coverage, from the alpha texture on the default unit, in one
// colour.
uniform vec3 color;
uniform float opacity;
uniform sampler2D glyphs;

in vec2 texCoord;
out vec4 fragColor;

void main() {
  fragColor = vec4(color, texture(glyphs, texCoord).a * opacity);
}
