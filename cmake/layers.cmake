# The layer table (cmake/layers.txt) read for the build: each library's
# sources are the folders of the layers that name it, and it links
# the libraries of the layers those may include. scripts/check-layers reads
# the same table for the includes, so the link graph and the include rules
# are one.
#
#   kestrel_read_layers(table)                      reads the table
#   kestrel_layer_sources(library out)              the library's .cpp/.c files
#   kestrel_layer_links(library out)                the libraries it links
#   kestrel_library(name [SHARED] [DEPS t...])      builds a library of the table
#   kestrel_check_layers_built()                    fails when a library of the table was not built

function(kestrel_read_layers table)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  file(STRINGS "${table}" rows)
  set(libs)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "#.*" "" row "${row}")
    if(NOT row MATCHES "[^ \t]")
      continue()
    endif()
    if(NOT row MATCHES "^([^:]*):([^:]*)$")
      message(FATAL_ERROR "kestrel: ${table}: not \"layer library folders... : layers...\": ${row}")
    endif()
    set(right "${CMAKE_MATCH_2}")
    string(REGEX MATCHALL "[^ \t]+" left "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "[^ \t]+" below "${right}")
    list(POP_FRONT left layer library)
    set_property(GLOBAL PROPERTY KESTREL_LAYER_${layer} ${library})
    list(APPEND libs ${library})
    foreach(path IN LISTS left)
      if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${path}")
        message(FATAL_ERROR "kestrel: ${table}: ${path} of the layer ${layer} is not a folder")
      endif()
      set_property(GLOBAL APPEND PROPERTY KESTREL_PATHS_${library} ${path})
    endforeach()
    foreach(other IN LISTS below)
      if(other STREQUAL "OS")
        continue()
      endif()
      get_property(to GLOBAL PROPERTY KESTREL_LAYER_${other})
      if(NOT to)
        message(FATAL_ERROR "kestrel: ${table}: ${layer} may include ${other}, not a layer on an earlier line")
      endif()
      if(NOT to STREQUAL library)
        get_property(links GLOBAL PROPERTY KESTREL_LINKS_${library})
        if(NOT to IN_LIST links)
          set_property(GLOBAL APPEND PROPERTY KESTREL_LINKS_${library} ${to})
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set_property(GLOBAL PROPERTY KESTREL_LIBRARIES ${libs})
endfunction()

# A folder of the table gives its .cpp/.c files, not those of its sub-folders.
function(kestrel_layer_sources library out)
  get_property(paths GLOBAL PROPERTY KESTREL_PATHS_${library})
  if(NOT paths)
    message(FATAL_ERROR "kestrel: the library ${library} is in no row of cmake/layers.txt")
  endif()
  set(srcs)
  foreach(path IN LISTS paths)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${path}/*.cpp" "${PROJECT_SOURCE_DIR}/${path}/*.c")
    list(APPEND srcs ${found})
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(kestrel_layer_links library out)
  get_property(links GLOBAL PROPERTY KESTREL_LINKS_${library})
  # Highest first, as a link line wants them.
  list(REVERSE links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# kestrel_library(name [SHARED] [DEPS t...]): the library of the table named
# `name`, linking the table's libraries and the outside packages in DEPS. A
# library with no sources yet becomes an INTERFACE target that still carries
# its include paths and dependencies, so the layers above link against it
# unchanged.
function(kestrel_library name)
  cmake_parse_arguments(KL "SHARED" "" "DEPS" ${ARGN})
  kestrel_layer_sources(${name} srcs)
  kestrel_layer_links(${name} links)
  if(srcs)
    if(KL_SHARED)
      add_library(${name} SHARED ${srcs})
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    set(scope PUBLIC)
    kestrel_unity_library(${name})
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/common")
  if(links OR KL_DEPS)
    target_link_libraries(${name} ${scope} ${links} ${KL_DEPS})
  endif()
endfunction()

function(kestrel_check_layers_built)
  get_property(libs GLOBAL PROPERTY KESTREL_LIBRARIES)
  foreach(library IN LISTS libs)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "kestrel: cmake/layers.txt names ${library}, which the build does not make")
    endif()
  endforeach()
endfunction()
