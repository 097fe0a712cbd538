# Installation and packages; the version everywhere is the one of project().
#
# Windows: `cmake --build <dir> --target package` makes the release ZIP: the
# two self-contained .exe files, README-windows.txt (doc/, the Windows user's
# start) and README.md at the top, the JSON Schemas in schemas/.
#
# Linux: `cmake --install` puts the programs, the tool-folder helper (as
# lumidex-make-bin-dir), the manual pages, the JSON Schemas and the README in
# the usual places (GNUInstallDirs), and `cpack -G DEB` (or the `package`
# target) makes a Debian package of the same files.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(schema_files
  ${PROJECT_SOURCE_DIR}/schemas/lumidex-output.schema.json
  ${PROJECT_SOURCE_DIR}/schemas/lumidex-report.schema.json
  ${PROJECT_SOURCE_DIR}/schemas/twinsift-groups.schema.json
  ${PROJECT_SOURCE_DIR}/schemas/twinsift-cache.schema.json)

if(WIN32)
  # Windows users start from their own short README, with Windows line ends
  # so that every editor shows it right; README.md stays the full reference.
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt
    ${CMAKE_BINARY_DIR}/doc/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS lumidex twinsift RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/doc/README-windows.txt
    DESTINATION .)
  install(FILES ${schema_files} DESTINATION schemas)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64)
  include(CPack)
  return()
endif()

set(DEBIAN_PACKAGE_NAME lumidex-twinsift)
set(CMAKE_INSTALL_DOCDIR share/doc/${DEBIAN_PACKAGE_NAME} CACHE PATH
  "Read-only documentation (DATAROOTDIR/doc/${DEBIAN_PACKAGE_NAME})")
include(GNUInstallDirs)
set(CPACK_PACKAGE_CONTACT
  "lumidex and twinsift maintainers <maintainers@users.noreply.c-seed-15816c19.example>")

# The manual pages carry the version on their title line, and Debian wants
# them and the changelog compressed.
set(doc_build ${CMAKE_BINARY_DIR}/doc)
set(compressed)
foreach(page lumidex.1 twinsift.1 lumidex-make-bin-dir.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page})
  file(READ ${PROJECT_SOURCE_DIR}/doc/${page} text)
  string(REGEX REPLACE "(\n\\.TH [^ ]+ 1 [^ ]+) ${PROJECT_NAME} " "\\1 \"${PROJECT_NAME} ${PROJECT_VERSION}\" "
    versioned "${text}")
  if(versioned STREQUAL text)
    message(FATAL_ERROR "doc/${page}: no '.TH NAME 1 DATE ${PROJECT_NAME} ...' line for the version")
  endif()
  file(CONFIGURE OUTPUT ${doc_build}/${page} CONTENT "${versioned}" @ONLY)
  list(APPEND compressed ${doc_build}/${page}.gz)
endforeach()
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${doc_build}/changelog @ONLY)
list(APPEND compressed ${doc_build}/changelog.gz)
foreach(gz IN LISTS compressed)
  string(REGEX REPLACE "\\.gz$" "" plain ${gz})
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9 -n -f -k ${plain} DEPENDS ${plain} VERBATIM)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

install(TARGETS lumidex twinsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make_bin_dir.sh
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME lumidex-make-bin-dir)
install(FILES ${doc_build}/lumidex.1.gz ${doc_build}/twinsift.1.gz
  ${doc_build}/lumidex-make-bin-dir.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${schema_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/${DEBIAN_PACKAGE_NAME}/schemas)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright
  ${doc_build}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_NAME ${DEBIAN_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mediainfo, libimage-exiftool-perl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera identities and duplicate files for scripts")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Two command-line programs for applications and scripts that work through
lists of files. Both read a UTF-8 list of paths and answer in JSON, with
exact bytes and exit codes as their contract.
 - lumidex tells which camera recorded each listed media file: brand,
   model, capture date and serial number, from MediaInfo and ExifTool.
 - twinsift finds files with identical content, hashing only files whose
   size is shared, with an optional cache of hashes between runs.
JSON Schemas of all their documents are included.")
include(CPack)
