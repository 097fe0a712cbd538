# Dependencies come from Debian packages and are all header-only here, so the
# Windows cross build can use the same headers. Our targets link the three
# interface targets below and never the packages' own targets directly.
find_package(Threads REQUIRED)

add_library(dep_json INTERFACE)
add_library(dep_expected INTERFACE)
add_library(dep_xxhash INTERFACE)
target_compile_definitions(dep_xxhash INTERFACE XXH_INLINE_ALL)

if(CMAKE_CROSSCOMPILING)
  # /usr/include must never reach the cross compiler (it would shadow the
  # target's C library), so only the three headers' folders are exposed,
  # through links in a folder of the build tree.
  set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${host_headers})
  foreach(entry nlohmann tl xxhash.h)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(dep_json SYSTEM INTERFACE ${host_headers})
  target_include_directories(dep_expected SYSTEM INTERFACE ${host_headers})
  target_include_directories(dep_xxhash SYSTEM INTERFACE ${host_headers})
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(tl-expected REQUIRED)
  find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
  target_link_libraries(dep_json INTERFACE nlohmann_json::nlohmann_json)
  target_link_libraries(dep_expected INTERFACE tl::expected)
  target_include_directories(dep_xxhash SYSTEM INTERFACE ${XXHASH_INCLUDE_DIR})
endif()
