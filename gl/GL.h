// OpenGL, its extensions' prototypes and GLU, as every file of this folder
// uses them: entry points straight from the GL library, no loader.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
