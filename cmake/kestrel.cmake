# ---- tests ------------------------------------------------------------------
#
# Every test carries one label, and the label sets its time limit (seconds,
# per test). The limits are generous: the suite must hold on a loaded
# two-core machine, and a test that hangs still ends.
#   unit    needs nothing but its own process; `ctest -L unit` runs them alone
#   gl      draws into an offscreen GL context (needs an X display: xvfb-run)
#   corpus  the fuzz corpora replayed under the sanitizers (tests/corpus)
#   e2e     the real viewer under an Xvfb of its own (tests/e2e)
set(KESTREL_TEST_TIMEOUT_unit 300)
set(KESTREL_TEST_TIMEOUT_gl 600)
set(KESTREL_TEST_TIMEOUT_corpus 900)
set(KESTREL_TEST_TIMEOUT_e2e 900)
# Where no earlier run's times are at hand (a fresh clone: CI), ctest starts
# the tests of highest cost first; the whole-program tests and the corpora
# take longest, and started last they would leave one core idle at the end.
set(KESTREL_TEST_COST_unit 1)
set(KESTREL_TEST_COST_gl 2)
set(KESTREL_TEST_COST_corpus 20)
set(KESTREL_TEST_COST_e2e 20)

# kestrel_test_properties(out label): the CTest properties of a label, for
# gtest_discover_tests(... PROPERTIES ${out}).
function(kestrel_test_properties out label)
  if(NOT DEFINED KESTREL_TEST_TIMEOUT_${label})
    message(FATAL_ERROR "kestrel: no test label \"${label}\" (unit, gl, corpus, e2e)")
  endif()
  set(${out} LABELS ${label} TIMEOUT ${KESTREL_TEST_TIMEOUT_${label}} COST ${KESTREL_TEST_COST_${label}} PARENT_SCOPE)
endfunction()

# Whether a test source draws: it includes support/gl_harness.h, itself or
# through a header beside it.
function(_kestrel_test_draws out src)
  get_filename_component(dir "${src}" DIRECTORY)
  file(STRINGS "${src}" includes REGEX "^#include \"")
  set(draws FALSE)
  foreach(line IN LISTS includes)
    if(line MATCHES "support/gl_harness\\.h")
      set(draws TRUE)
    elseif(line MATCHES "^#include \"([^/\"]+)\"")
      set(header "${dir}/${CMAKE_MATCH_1}")
      if(EXISTS "${header}")
        file(STRINGS "${header}" nested REGEX "support/gl_harness\\.h")
        if(nested)
          set(draws TRUE)
        endif()
      endif()
    endif()
  endforeach()
  set(${out} ${draws} PARENT_SCOPE)
endfunction()

# kestrel_tests(name DIR d LIBS t... [LABEL l])
# The GoogleTest programs of one test folder, registered with CTest: `name`
# from the sources that do not draw, labelled l (unit unless given), and
# `name_gl` from those that draw, labelled gl.
function(kestrel_tests name)
  cmake_parse_arguments(KT "" "DIR;LABEL" "LIBS" ${ARGN})
  if(NOT KT_LABEL)
    set(KT_LABEL unit)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${KT_DIR}/*.cpp")
  set(plain)
  set(drawing)
  foreach(src IN LISTS srcs)
    _kestrel_test_draws(draws "${src}")
    if(draws)
      list(APPEND drawing "${src}")
    else()
      list(APPEND plain "${src}")
    endif()
  endforeach()
  _kestrel_test_program(${name} ${KT_LABEL} "${KT_DIR}" "${plain}" "${KT_LIBS}")
  _kestrel_test_program(${name}_gl gl "${KT_DIR}" "${drawing}" "${KT_LIBS}")
endfunction()

function(_kestrel_test_program name label dir srcs libs)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${libs} kestrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  kestrel_unity(${name})
  kestrel_test_properties(props ${label})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
    DISCOVERY_TIMEOUT 300
    PROPERTIES ${props} ENVIRONMENT "KESTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()

# ---- unity batches ----------------------------------------------------------
#
# The test programs compile their sources in the batches of cmake/unity.txt:
# one compiler run per batch instead of one per source, so the code that every
# source makes the compiler emit again (GoogleTest's and the standard
# library's templates, with the sanitizers' instrumentation) is emitted once
# per batch, in well under half the time. A source in no batch (a new one, or
# one whose names clash with a neighbour's) is compiled on its own, so a new
# file never breaks a batch. -DKESTREL_UNITY=OFF compiles every source on its
# own.
option(KESTREL_UNITY "Compile the test programs' sources in the batches of cmake/unity.txt" ON)

function(_kestrel_unity_read)
  get_property(done GLOBAL PROPERTY KESTREL_UNITY_READ)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY KESTREL_UNITY_READ TRUE)
  set(table "${PROJECT_SOURCE_DIR}/cmake/unity.txt")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  file(STRINGS "${table}" lines)
  set(batch 1)
  set(open FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      if(open)
        math(EXPR batch "${batch} + 1")
        set(open FALSE)
      endif()
      continue()
    endif()
    set_property(GLOBAL PROPERTY "KESTREL_UNITY_GROUP_${line}" "batch${batch}")
    set(open TRUE)
  endforeach()
endfunction()

# kestrel_unity(target): groups the target's sources by cmake/unity.txt.
function(kestrel_unity target)
  if(NOT KESTREL_UNITY)
    return()
  endif()
  _kestrel_unity_read()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(grouped FALSE)
  foreach(src IN LISTS srcs)
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${dir}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
    get_property(group GLOBAL PROPERTY "KESTREL_UNITY_GROUP_${rel}")
    if(group)
      set_source_files_properties("${src}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${group}")
      set(grouped TRUE)
    endif()
  endforeach()
  if(grouped)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()
