# Windows-only parts of the build: the application manifest (UTF-8 code
# page, long paths) in every program, the test programs included, and a
# version resource in the two programs.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

set(LUMIDEX_APP_MANIFEST ${PROJECT_SOURCE_DIR}/common/win32/app.manifest)
set(app_rc ${CMAKE_BINARY_DIR}/win32/app.rc)
configure_file(${PROJECT_SOURCE_DIR}/common/win32/app.rc.in ${app_rc} @ONLY)
set_source_files_properties(${app_rc} PROPERTIES OBJECT_DEPENDS ${LUMIDEX_APP_MANIFEST})

# Every executable defined in `dir` or below it.
function(lumidex_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    lumidex_collect_executables(${subdir} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

lumidex_collect_executables(${PROJECT_SOURCE_DIR} executables)
foreach(target IN LISTS executables)
  # GoogleTest's own programs are not built; leave its folder alone.
  get_target_property(source_dir ${target} SOURCE_DIR)
  string(FIND "${source_dir}" "${PROJECT_SOURCE_DIR}" position)
  if(position EQUAL 0)
    target_sources(${target} PRIVATE ${app_rc})
  endif()
endforeach()

# The version resource: the project's name and version, and each program's
# description and file name. Test programs carry none.
set(version_numbers)
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    list(APPEND version_numbers 0)
  else()
    list(APPEND version_numbers ${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(JOIN "," VERSION_NUMBERS ${version_numbers})
set(lumidex_description "Identifies the camera that recorded each listed media file")
set(twinsift_description "Finds files with identical content among the listed paths")
foreach(VERSION_PROGRAM lumidex twinsift)
  set(VERSION_DESCRIPTION ${${VERSION_PROGRAM}_description})
  set(version_rc ${CMAKE_BINARY_DIR}/win32/${VERSION_PROGRAM}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/common/win32/version.rc.in ${version_rc} @ONLY)
  target_sources(${VERSION_PROGRAM} PRIVATE ${version_rc})
endforeach()
