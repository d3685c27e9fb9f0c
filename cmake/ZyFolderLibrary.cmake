# zy_folder_library(<folder> OBJECT|STATIC
#     [USES <folder>...] [USES_PRIVATELY <folder>...] [USES_HEADERS <folder>...]
#     [PUBLISHES <header>...] [GENERATED <dir>] [LIBS <target>...])
#
# One library target, zy_<folder>, for one folder of src/: every .cpp of the
# folder (a new file is picked up by the glob; no list to edit). The folder is
# a layer (scripts/check-layers has the order, and checks these declarations
# against it):
#   USES            folders whose published headers this folder's published
#                   headers include; consumers see them too
#   USES_PRIVATELY  folders only this folder's sources include
#   USES_HEADERS    folders of which only header-only declarations are used,
#                   so no code of theirs is linked (the signed-file model
#                   is linked into the tool as well as into the library)
#   PUBLISHES       the headers other folders may include; a header those
#                   include from this folder must be published too
#   GENERATED       a folder of the build tree holding <folder>/<header>
#                   files made at configure time, seen like the sources
#   LIBS            what lies below src/ (platform services, OpenSSL, ...)
# The folder's own files see all of the folder; other folders see only what
# it publishes, and only when they declare it: an include of anything else
# does not compile.
#
# OBJECT folders are linked into libzycodesigning_verifier.so and its static
# twin as objects, so that their exported symbols stay exported. STATIC
# folders (the signed-file model and the time-stamp check) are archives that
# the signing tool links too, with hidden symbols.
function(zy_folder_library folder kind)
  cmake_parse_arguments(ARG "" "GENERATED"
    "USES;USES_PRIVATELY;USES_HEADERS;PUBLISHES;LIBS" ${ARGN})
  set(target zy_${folder})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${target} ${kind} ${sources})
  zy_warnings(${target})
  add_dependencies(${target} zy_layer_check)

  # The folder's own view: a link to the whole folder, so its files include
  # each other as "<folder>/x.hpp" like every other include of src/.
  set(own "${PROJECT_BINARY_DIR}/src/own/${folder}")
  file(MAKE_DIRECTORY "${own}")
  if(NOT EXISTS "${own}/${folder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${own}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PRIVATE "${own}")
  if(ARG_GENERATED)
    target_include_directories(${target} PRIVATE "${ARG_GENERATED}")
  endif()

  # The published headers: one link per header, made afresh at each
  # configuration so that a header no longer published disappears.
  set(published "${PROJECT_BINARY_DIR}/src/published/${folder}")
  file(REMOVE_RECURSE "${published}")
  file(MAKE_DIRECTORY "${published}/${folder}")
  foreach(header IN LISTS ARG_PUBLISHES)
    set(file "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    if(NOT EXISTS "${file}" AND ARG_GENERATED)
      set(file "${ARG_GENERATED}/${folder}/${header}")
    endif()
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "src/${folder} publishes ${header}, which it does not have")
    endif()
    file(CREATE_LINK "${file}" "${published}/${folder}/${header}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC
    "$<BUILD_INTERFACE:${published}>" "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>")

  foreach(used IN LISTS ARG_USES)
    target_link_libraries(${target} PUBLIC zy_${used})
  endforeach()
  foreach(used IN LISTS ARG_USES_PRIVATELY)
    target_link_libraries(${target} PRIVATE zy_${used})
  endforeach()
  foreach(used IN LISTS ARG_USES_HEADERS)
    target_include_directories(${target} PUBLIC
      "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/src/published/${used}>")
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()
