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
  kestrel_test_properties(props ${label})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
    DISCOVERY_TIMEOUT 300
    PROPERTIES ${props} ENVIRONMENT "KESTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()
