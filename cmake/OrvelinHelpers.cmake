# orvelin_library(<target> <alias> [LINK libs...])
# One library per layer; its sources are every .cpp in the calling folder.
function(orvelin_library target alias)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A layer that has only headers so far.
    add_library(${target} INTERFACE)
    add_library(${alias} ALIAS ${target})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINK} ${ARG_PRIVATE_LINK})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  add_library(${alias} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
endfunction()

# orvelin_test_binary(<name> DIRS dirs... LINK libs... [LABELS labels...] [XVFB])
# One GoogleTest binary per test folder; every *_test.cpp in DIRS goes into it.
# The binary's main (tests/test_main.cpp) serves as its own worker process.
function(orvelin_test_binary name)
  cmake_parse_arguments(ARG "XVFB" "" "DIRS;LINK;LABELS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/test_main.cpp ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    ORVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVELIN_CORPUS_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ORVELIN_RUNTIME_DIR="${ORVELIN_RUNTIME_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_XVFB)
    # Window tests run on an X server of their own, started by tests/with_display.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/with_display)
  endif()
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties}
    TEST_PREFIX "${name}.")
endfunction()
