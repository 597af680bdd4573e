# Adds every directory below the given roots that holds a CMakeLists.txt.
# Only leaf directories that build something carry one; intermediate directories do not.
function(add_program_dirs)
  foreach(root ${ARGN})
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(f ${lists})
      get_filename_component(d ${f} DIRECTORY)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
      add_subdirectory(${d} ${CMAKE_BINARY_DIR}/${rel})
    endforeach()
  endforeach()
endfunction()
