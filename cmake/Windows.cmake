# Windows-only parts of the build: the application manifest (UTF-8 code
# page, long paths) in every program, the test programs included.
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
