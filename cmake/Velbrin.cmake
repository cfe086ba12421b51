# Helpers shared by every source folder.

# velbrin_folder_library(<folder> [DEPS pkg-targets...] [SUBDIRS dirs...])
# Makes the object library velbrin_<folder> from every .cpp of the folder
# (and of the named subfolders) and adds it to the shared library.
function(velbrin_folder_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB subsources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND sources ${subsources})
  endforeach()
  set(target velbrin_${folder})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC VELBRIN_RESOURCES_DIR="${VELBRIN_RESOURCES_DIR}")
  target_link_libraries(${target} PUBLIC Threads::Threads ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELBRIN_OBJECT_LIBS ${target})
endfunction()

function(velbrin_finish_library)
  get_property(libs GLOBAL PROPERTY VELBRIN_OBJECT_LIBS)
  # Linking the object libraries directly puts their objects into velbrin
  # and passes their usage requirements on to its users.
  add_library(velbrin SHARED)
  target_link_libraries(velbrin PUBLIC ${libs})
endfunction()
