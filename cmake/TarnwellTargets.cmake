# Shared compile settings and the small helpers every folder uses, so that adding a
# source file never means editing a CMakeLists.txt.

add_library(tw_options INTERFACE)
target_compile_options(tw_options INTERFACE -Wall -Wextra)
if(TARNWELL_WERROR)
  target_compile_options(tw_options INTERFACE -Werror)
endif()
if(TARNWELL_SANITIZE)
  # GCC 12 reports false maybe-uninitialized warnings inside the standard library under
  # the sanitizers (std::regex, std::function); the plain build keeps the warning.
  target_compile_options(tw_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
  target_link_options(tw_options INTERFACE -fsanitize=address,undefined)
endif()
if(TARNWELL_FUZZ)
  # Coverage instrumentation for every library the fuzz targets link.
  target_compile_options(tw_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(tw_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(tw_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)

# tw_glob_library(NAME DIR [DEPS ...]): a static library of every .cpp below DIR.
function(tw_glob_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    # A folder whose code has not landed yet still links.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${placeholder} "// no sources yet\n")
    set(sources ${placeholder})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tw_options ${ARGN})
endfunction()

# tw_test_suite(NAME DIR [DEPS ...]): one GoogleTest executable of every .cpp below DIR.
function(tw_test_suite name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/startup/InstallFileSystems.cpp)
  target_link_libraries(${name} PRIVATE tw_test_support ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TARNWELL_TEST=1;TARNWELL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNWELL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
