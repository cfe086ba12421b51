// The script class "Group" (base "Drawable") and the global NewGroup.
#include "sg/Group.h"
#include "sg/wrap/wrapDrawable.h"
#include "util/Lua.h"

namespace {

std::shared_ptr<SgGroup> CheckGroup(Lua& lua) {
  std::shared_ptr<SgGroup> g = *lua.CheckPtr<std::shared_ptr<SgGroup>>(1);
  if (!g) lua.ErrorHere("Group object is gone");
  return g;
}

// A group never holds itself or an ancestor: such an insert is an error.
int Group_Insert(Lua lua) {
  std::shared_ptr<SgGroup> g = CheckGroup(lua);
  std::shared_ptr<SgDrawable> d = CheckDrawable(lua, 2);
  if (g->WouldCycle(d.get()))
    lua.ErrorHere("Insert: the group would contain itself (the drawable is the group or holds it)");
  g->Insert(std::move(d));
  return 0;
}

int Group_Remove(Lua lua) {
  std::shared_ptr<SgGroup> g = CheckGroup(lua);
  std::shared_ptr<SgDrawable> d = CheckDrawable(lua, 2);
  g->Remove(std::move(d));
  return 0;
}

std::shared_ptr<SgGroup> NewGroup() { return SgGroup::New(); }

void wrapSgGroup(Lua& lua) {
  Lua::Class<std::shared_ptr<SgGroup>>(lua, "Group", "Drawable")
      .Member("Insert", &Group_Insert)
      .Member("Remove", &Group_Remove)
      .Method("Clear", &SgGroup::Clear)
      .Method("SetTextureCacheHint", &SgGroup::SetTextureCacheHint);
  lua.Wrap("NewGroup", &NewGroup);
}

LuaWrapperRegistration groupRegistration("SgGroup", wrapSgGroup);

}  // namespace
