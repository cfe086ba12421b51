#include "sg/ShaderRect.h"

namespace {

// The writes below check the mark the way SgState's own writes do.
bool GetRendering() { return SgStateBase::GetRendering(); }

}  // namespace

std::shared_ptr<SgShaderRect> SgShaderRect::New() {
  return std::shared_ptr<SgShaderRect>(new SgShaderRect);
}

void SgShaderRect::SetShaderText(const std::string& text) {
  VB_ASSERT(not GetRendering());
  if (std::as_const(_shaderText).Get() == text) return;
  _shaderText.Set(text);
  _Invalidate();
}

void SgShaderRect::_Commit() {
  _shaderText.Commit();
  SgDrawable::_Commit();
}
