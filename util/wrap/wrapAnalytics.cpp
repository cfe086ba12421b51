// The analytics hooks, for scripts.
#include "util/Error.h"
#include "util/Lua.h"

namespace {

void WrapAnalytics(Lua& lua) {
  VB_TRACE();
  lua.Wrap("AnalyticsEvent", &AnalyticsEvent);
  lua.Wrap("AnalyticsError", &AnalyticsError);
}

LuaWrapperRegistration analyticsRegistration("Analytics", WrapAnalytics);

}  // namespace
