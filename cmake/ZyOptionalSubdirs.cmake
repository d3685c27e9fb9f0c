# zy_add_subdirectories(<dir>...): adds each folder that has a CMakeLists.txt,
# so a subsystem can land without editing its parent's list.
function(zy_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
