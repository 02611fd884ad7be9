# kestrel_library(name [SHARED] DIRS d... [FILES f...] [EXCLUDE f...] DEPS t...)
#
# Builds one library from the .cpp files of the given folders (not their
# sub-folders). A library with no sources yet becomes an INTERFACE target
# that still carries its include paths and dependencies, so the layers above
# link against it unchanged.
function(kestrel_library name)
  cmake_parse_arguments(KL "SHARED" "" "DIRS;FILES;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS KL_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${d}/*.cpp" "${PROJECT_SOURCE_DIR}/${d}/*.c")
    list(APPEND srcs ${found})
  endforeach()
  foreach(f IN LISTS KL_FILES)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${f}")
      list(APPEND srcs "${PROJECT_SOURCE_DIR}/${f}")
    endif()
  endforeach()
  foreach(f IN LISTS KL_EXCLUDE)
    list(REMOVE_ITEM srcs "${PROJECT_SOURCE_DIR}/${f}")
  endforeach()

  if(srcs)
    if(KL_SHARED)
      add_library(${name} SHARED ${srcs})
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/common")
  if(KL_DEPS)
    target_link_libraries(${name} ${scope} ${KL_DEPS})
  endif()
endfunction()

# kestrel_tests(name DIR d LIBS t...)
# One GoogleTest program per test folder, registered with CTest.
function(kestrel_tests name)
  cmake_parse_arguments(KT "" "DIR" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${KT_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} kestrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${KT_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "KESTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()
