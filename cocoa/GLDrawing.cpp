/*
 * Hands out a fresh, value-initialized Drawing on each call.
 */
#include "cocoa/EditorOpenGLView.h"

EditorOpenGLView::Drawing EditorOpenGLView::GLDrawing() { return Drawing{}; }
