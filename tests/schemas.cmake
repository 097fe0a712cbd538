# The JSON Schemas of the four documents (schemas/). `schemas` holds each one
# against a table of right and wrong documents; `schema_documents` validates
# every document the black-box tests wrote, after they ran. Native build only:
# under Wine the programs write the same documents.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# Debian's interpreter first: python3-jsonschema installs for it.
find_program(SCHEMA_PYTHON python3 HINTS /usr/bin)
if(NOT SCHEMA_PYTHON)
  message(STATUS "python3 not found: the schema tests are left out (scripts/setup.sh --test)")
  return()
endif()

set(validate ${CMAKE_CURRENT_SOURCE_DIR}/schemas/validate.py)
set(documents ${CMAKE_BINARY_DIR}/test-documents)

add_test(NAME schemas COMMAND ${SCHEMA_PYTHON} ${validate} ${PROJECT_SOURCE_DIR}/schemas)

add_test(NAME schema_documents_reset COMMAND ${CMAKE_COMMAND} -E rm -rf ${documents})
set_tests_properties(schema_documents_reset PROPERTIES FIXTURES_SETUP schema_documents_reset)

get_property(lumidex_parts GLOBAL PROPERTY lumidex_blackbox_parts)
get_property(twinsift_parts GLOBAL PROPERTY twinsift_blackbox_parts)
foreach(producer ${lumidex_parts} lumidex_tools ${twinsift_parts})
  set_property(TEST ${producer} APPEND PROPERTY ENVIRONMENT TEST_DOCUMENTS_DIR=${documents})
  set_property(TEST ${producer} APPEND PROPERTY FIXTURES_REQUIRED schema_documents_reset)
  set_property(TEST ${producer} APPEND PROPERTY FIXTURES_SETUP schema_documents)
endforeach()

add_test(NAME schema_documents
  COMMAND ${SCHEMA_PYTHON} ${validate} ${PROJECT_SOURCE_DIR}/schemas ${documents})
set_tests_properties(schema_documents PROPERTIES FIXTURES_REQUIRED schema_documents)
set_tests_properties(schemas schema_documents PROPERTIES SKIP_RETURN_CODE 77)
