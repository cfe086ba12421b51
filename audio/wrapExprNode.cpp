// The script class of the expression node, held by a weak pointer (the
// patch owns the node), deriving the class "AudioNode".
#include "audio/ExprNode.h"
#include "audio/Patch.h"
#include "util/Lua.h"

namespace {

int NewAudioExprNode(Lua lua) {
  RefPtr<AudioPatch> patch = lua.CheckLive<RefPtr<AudioPatch> >(1);
  lua.Push(AudioExprNode::New(patch));
  return 1;
}

// A node whose patch is gone can no longer make ports: a Lua error.
int AudioExprNode_SetExpr(Lua lua) {
  WeakPtr<AudioExprNode> node = lua.CheckLive<WeakPtr<AudioExprNode> >(1);
  size_t length = 0;
  const char* text = luaL_checklstring(lua.GetState(), 2, &length);
  // Whole, zero bytes included: a formula is not cut at one.
  std::string expr(text, length);
  if (!node->GetPatch()) lua.ErrorHere("SetExpr: the node's patch is gone");
  node->SetExpr(expr);
  return 0;
}

void wrapAudioExprNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioExprNode> >(lua, "AudioExprNode", "AudioNode")
      .Member("SetExpr", &AudioExprNode_SetExpr)
      .Method("GetVariableNames", &AudioExprNode::GetVariableNames)
      .Method("GetErrorString", &AudioExprNode::GetErrorString);
  lua.Wrap("NewAudioExprNode", &NewAudioExprNode);
}

LuaWrapperRegistration exprNodeRegistration("AudioExprNode", wrapAudioExprNode);

}  // namespace
