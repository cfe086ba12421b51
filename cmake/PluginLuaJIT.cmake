# The plug-in's own LuaJIT: a static, position-independent library built
# from Debian's LuaJIT source package (scripts/deps.sh fetches it into
# .deps/luajit). Hosts may carry a Lua of their own and export it, so the
# plug-in cannot take LuaJIT from the shared library: every lua_* call it
# makes, and every call LuaJIT makes internally, must stay inside the
# plug-in. Debian's own libluajit-5.1.a is not position-independent and
# cannot go into a shared object. Programs of ours keep the shared LuaJIT.
#
# Defines the imported static library velbrin_luajit_pic and
# velbrin_use_own_luajit(<target>), which links a target against it in
# place of the shared LuaJIT that the folder libraries bring.

set(VELBRIN_LUAJIT_SOURCE_DIR ${CMAKE_SOURCE_DIR}/.deps/luajit CACHE PATH
    "LuaJIT's source tree (Debian's source package) for the plug-in's static copy")
if(NOT EXISTS ${VELBRIN_LUAJIT_SOURCE_DIR}/src/luajit.h OR NOT EXISTS ${VELBRIN_LUAJIT_SOURCE_DIR}/.version)
  message(FATAL_ERROR "LuaJIT's source is not in ${VELBRIN_LUAJIT_SOURCE_DIR}: run scripts/deps.sh, "
                      "which fetches it with 'apt-get source luajit'")
endif()

set(luajit_build ${CMAKE_BINARY_DIR}/luajit-pic)
set(luajit_library ${luajit_build}/src/libluajit.a)
set(luajit_cc ${CMAKE_C_COMPILER})
if(CMAKE_C_COMPILER_LAUNCHER)
  list(JOIN CMAKE_C_COMPILER_LAUNCHER " " launcher)
  set(luajit_cc "${launcher} ${CMAKE_C_COMPILER}")
endif()
# One translation unit (LuaJIT's amalgamated build): the least compile time
# on a machine with few cores. Built without the sanitizers, as the shared
# LuaJIT is: the VM manages its own memory and stack.
add_custom_command(OUTPUT ${luajit_library}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${luajit_build}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELBRIN_LUAJIT_SOURCE_DIR} ${luajit_build}
  COMMAND make -C ${luajit_build}/src -j2 libluajit.a BUILDMODE=static LJCORE_O=ljamalg.o
          "CC=${luajit_cc}" CFLAGS=-fPIC CCDEBUG= Q=@ E=@:
  DEPENDS ${VELBRIN_LUAJIT_SOURCE_DIR}/.version
  COMMENT "Building the plug-in's LuaJIT (static, position-independent)"
  VERBATIM)
add_custom_target(velbrin_luajit_pic_build DEPENDS ${luajit_library})

add_library(velbrin_luajit_pic STATIC IMPORTED GLOBAL)
set_target_properties(velbrin_luajit_pic PROPERTIES IMPORTED_LOCATION ${luajit_library}
                      INTERFACE_LINK_LIBRARIES "m;dl")
add_dependencies(velbrin_luajit_pic velbrin_luajit_pic_build)

# The folder libraries take LuaJIT's headers and library from
# PkgConfig::LUAJIT; a target whose VELBRIN_OWN_LUAJIT property is on keeps
# the headers (the same LuaJIT version) and links the static copy instead.
function(velbrin_use_own_luajit target)
  get_target_property(shared PkgConfig::LUAJIT INTERFACE_LINK_LIBRARIES)
  get_target_property(wrapped PkgConfig::LUAJIT VELBRIN_WRAPPED)
  if(NOT wrapped)
    set(conditional)
    foreach(item ${shared})
      list(APPEND conditional "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELBRIN_OWN_LUAJIT>>>:${item}>")
    endforeach()
    set_target_properties(PkgConfig::LUAJIT PROPERTIES INTERFACE_LINK_LIBRARIES "${conditional}"
                          VELBRIN_WRAPPED ON)
  endif()
  set_target_properties(${target} PROPERTIES VELBRIN_OWN_LUAJIT ON)
  target_link_libraries(${target} PRIVATE velbrin_luajit_pic)
endfunction()
