# ---- the checkout's folder in the objects ------------------------------------
#
# The debug information names the folder the compiler ran in. Mapped to a path
# below the checkout ("./build/test"), an object file is the same in whichever
# folder a clone sits, and an object that the compiler cache (ccache) filled
# from one clone is right in another: the Makefile has ccache hash the paths
# below the checkout relative to it (CCACHE_BASEDIR) and leave the build
# folder out (CCACHE_NOHASHDIR), and ccache hashes only the new half of the
# map. Without the map, a clone's objects from the cache named the folder of
# the clone that filled it.
add_compile_options("-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.")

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
  set(workdir "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  set(env "KESTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
  if(label STREQUAL "unit" OR label STREQUAL "gl")
    _kestrel_test_suites(${name} "${workdir}" "${env}" ${props})
  else()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY "${workdir}"
      DISCOVERY_TIMEOUT 300
      PROPERTIES ${props} ENVIRONMENT "${env}")
  endif()
endfunction()

# _kestrel_test_suites(program workdir env properties...)
# Registers one CTest test a GoogleTest suite ("program:Suite", run as
# --gtest_filter=Suite.*) instead of one a test. A test program under the
# sanitizers takes most of a second of CPU to start and end (the runtime,
# the leak check at exit, a GL context), far more than most unit tests take
# to run: one process a test spent three quarters of the unit and drawing
# tests' CPU on starts alone. A suite is still its own process, so a crash
# or a hang takes only its own suite down, and the failing test is named in
# the suite's output. The suites are listed when the program is built
# (cmake/test_suites.cmake), as gtest_discover_tests lists tests, in the
# folder and with the environment the tests run in: a parameterised suite
# may take its cases from the test data.
function(_kestrel_test_suites name workdir env)
  set(list "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E env "${env}"
            "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${name}>" -D "OUT=${list}"
            -P "${PROJECT_SOURCE_DIR}/cmake/test_suites.cmake"
    WORKING_DIRECTORY "${workdir}"
    BYPRODUCTS "${list}"
    VERBATIM)
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  string(JOIN " " props ${ARGN})
  set(content "if(EXISTS [==[${list}]==])
  include([==[${list}]==])
  foreach(suite IN LISTS suites)
    add_test(${name}:\${suite} [==[$<TARGET_FILE:${name}>]==] --gtest_filter=\${suite}.*)
    set_tests_properties(${name}:\${suite} PROPERTIES ${props}
      WORKING_DIRECTORY [==[${workdir}]==] ENVIRONMENT [==[${env}]==])
  endforeach()
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  file(GENERATE OUTPUT "${include}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# ---- unity batches ----------------------------------------------------------
#
# The test programs compile their sources in the batches of cmake/unity.txt:
# one compiler run per batch instead of one per source, so the code that every
# source makes the compiler emit again (GoogleTest's and the standard
# library's templates, with the sanitizers' instrumentation) is emitted once
# per batch, in well under half the time. A source in no batch (a new one, or
# one whose names clash with a neighbour's) is compiled on its own, so a new
# file never breaks a batch; so is the one source of a batch whose other
# sources are in no program.
#
# The libraries of cmake/layers.txt are batched too, in the configurations
# that are built only to show they build and to run the viewer, the
# benchmarks and the fuzz programs (release, ThreadSanitizer, fuzz): each
# library's sources in their own order, KESTREL_UNITY_BATCH at a time, with
# no table to keep; the sources of cmake/unity-libs.txt are compiled on their
# own. The test build (KESTREL_SANITIZE) compiles every library source on its
# own: it is the build that shows each source compiles alone, with -Werror,
# and names no more than it includes. -DKESTREL_UNITY=OFF compiles every
# source on its own in every build.
#
# The batch files are written here, at configure time, into the build folder
# (<build>/.../unity/<target>_batch<n>.cpp), and include their sources by a
# path relative to themselves: the build folder sits at the same place in
# every clone (build/test, build/release...), so a clone in another folder
# compiles the same text and the compiler cache (ccache, CCACHE_BASEDIR in the
# Makefile) serves it. CMake's own unity build includes the sources by
# absolute path, and a second clone missed the cache on every batch. A batch
# file is rewritten only when its text changes, so configuring again rebuilds
# nothing. The batched sources stay in the target as headers
# (HEADER_FILE_ONLY), for IDEs.
option(KESTREL_UNITY "Compile sources in batches (test programs: cmake/unity.txt; libraries outside the test build)" ON)
set(KESTREL_UNITY_BATCH 8 CACHE STRING "The most library sources in one batch")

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
    set_property(GLOBAL PROPERTY "KESTREL_UNITY_GROUP_${line}" "${batch}")
    set(open TRUE)
  endforeach()
endfunction()

# _kestrel_unity_batch(target n table paths...): compiles the sources
# (absolute paths, two or more) as the target's batch n, made from `table`.
function(_kestrel_unity_batch target n table)
  get_target_property(bindir ${target} BINARY_DIR)
  set(unity_dir "${bindir}/unity")
  set(file "${unity_dir}/${target}_batch${n}.cpp")
  set(text "// Written by cmake/kestrel.cmake (kestrel_unity) from ${table}.\n")
  foreach(path IN LISTS ARGN)
    file(RELATIVE_PATH include "${unity_dir}" "${path}")
    string(APPEND text "#include \"${include}\"\n")
  endforeach()
  # Written only when the text changes (its time stamp then stays, and
  # ninja rebuilds nothing).
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE "${file}")
endfunction()

# kestrel_unity(target): compiles the target's sources in the batches of
# cmake/unity.txt, in the target's order of sources.
function(kestrel_unity target)
  if(NOT KESTREL_UNITY)
    return()
  endif()
  _kestrel_unity_read()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(batches)
  foreach(src IN LISTS srcs)
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${dir}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
    get_property(batch GLOBAL PROPERTY "KESTREL_UNITY_GROUP_${rel}")
    if(batch)
      if(NOT batch IN_LIST batches)
        list(APPEND batches ${batch})
        set(paths_${batch})
      endif()
      list(APPEND paths_${batch} "${path}")
    endif()
  endforeach()
  foreach(batch IN LISTS batches)
    list(LENGTH paths_${batch} count)
    if(count GREATER 1)
      _kestrel_unity_batch(${target} ${batch} cmake/unity.txt ${paths_${batch}})
    endif()
  endforeach()
endfunction()

# The sources of cmake/unity-libs.txt, which no library batch takes.
function(_kestrel_unity_libs_read)
  get_property(done GLOBAL PROPERTY KESTREL_UNITY_LIBS_READ)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY KESTREL_UNITY_LIBS_READ TRUE)
  set(table "${PROJECT_SOURCE_DIR}/cmake/unity-libs.txt")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  file(STRINGS "${table}" lines)
  set(alone)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${line}")
      message(FATAL_ERROR "kestrel: cmake/unity-libs.txt names ${line}, which does not exist")
    endif()
    list(APPEND alone "${line}")
  endforeach()
  set_property(GLOBAL PROPERTY KESTREL_UNITY_ALONE ${alone})
endfunction()

# kestrel_unity_library(target): compiles the library's C++ sources of the
# checkout in batches of KESTREL_UNITY_BATCH, in the target's order, but for
# those of cmake/unity-libs.txt. Not in the test build (see above).
function(kestrel_unity_library target)
  if(NOT KESTREL_UNITY OR KESTREL_SANITIZE)
    return()
  endif()
  if(NOT KESTREL_UNITY_BATCH MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "kestrel: KESTREL_UNITY_BATCH is \"${KESTREL_UNITY_BATCH}\", not a number of sources")
  endif()
  if(KESTREL_UNITY_BATCH LESS 2)
    return()
  endif()
  _kestrel_unity_libs_read()
  get_property(alone GLOBAL PROPERTY KESTREL_UNITY_ALONE)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(paths)
  foreach(src IN LISTS srcs)
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${dir}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
    # Generated sources (in the build folder) and C sources are compiled
    # on their own.
    string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0 OR rel MATCHES "^\\.\\./" OR NOT rel MATCHES "\\.cpp$" OR rel IN_LIST alone)
      continue()
    endif()
    list(APPEND paths "${path}")
  endforeach()
  # A last batch of one source is that source compiled on its own.
  list(LENGTH paths total)
  set(first 0)
  set(n 0)
  while(first LESS total)
    math(EXPR left "${total} - ${first}")
    if(left LESS 2)
      break()
    endif()
    list(SUBLIST paths ${first} ${KESTREL_UNITY_BATCH} batch)
    math(EXPR first "${first} + ${KESTREL_UNITY_BATCH}")
    math(EXPR n "${n} + 1")
    _kestrel_unity_batch(${target} ${n} cmake/layers.txt ${batch})
  endwhile()
endfunction()

# ---- build paths -------------------------------------------------------------
# The programs and folders that the tests and benchmarks run and read
# (tests/support/build_paths.h) are written into one small source of the build
# folder, compiled on its own. A path names the checkout or the build folder,
# and every source whose command line held one as a macro would miss the
# compiler cache in a clone elsewhere; this one file misses instead.
function(_kestrel_built_file var target)
  set(${var} "$<$<TARGET_EXISTS:${target}>:$<TARGET_FILE:${target}>>" PARENT_SCOPE)
endfunction()

function(kestrel_build_paths)
  _kestrel_built_file(viewer kestrel)
  _kestrel_built_file(keep kestrel_keep_libraries)
  _kestrel_built_file(close e2e_close_window)
  _kestrel_built_file(floor startup_floor)
  set(src "${PROJECT_SOURCE_DIR}")
  set(text "// Written by cmake/kestrel.cmake (kestrel_build_paths).
#include \"support/build_paths.h\"

namespace kestrel_build {

const char* ViewerBinary() { return \"${viewer}\"; }
const char* KeepLibraries() { return \"${keep}\"; }
const char* CloseWindowTool() { return \"${close}\"; }
const char* FloorBinary() { return \"${floor}\"; }
const char* ShaderCacheDir() { return \"${PROJECT_BINARY_DIR}/tests/e2e/shader-cache\"; }
const char* ScreensDir() { return \"${src}/build/screens\"; }
const char* ReproDir() { return \"${src}/tests/data/repro\"; }
const char* GstRtspServerScript() { return \"${src}/tests/support/gst_rtsp_server.py\"; }
const char* SourceDir() { return \"${src}\"; }

} // namespace kestrel_build
")
  set(out "${PROJECT_BINARY_DIR}/kestrel_build_paths.cpp")
  file(GENERATE OUTPUT "${out}" CONTENT "${text}")
  add_library(kestrel_build_paths STATIC "${out}")
  target_include_directories(kestrel_build_paths PUBLIC "${PROJECT_SOURCE_DIR}/tests")
endfunction()
