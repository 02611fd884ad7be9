# The linker: KESTREL_LINKER is auto (lld, else gold, else the compiler's
# default), lld, gold or default. Each program of the test build links every
# library with its debug and sanitizer information; lld and gold link it in
# a fraction of the default linker's time. The programs are the same.

include(CheckLinkerFlag)

set(KESTREL_LINKER auto CACHE STRING "The linker: auto, lld, gold or default")
set_property(CACHE KESTREL_LINKER PROPERTY STRINGS auto lld gold default)
set(_kestrel_linker "${KESTREL_LINKER}")
if(_kestrel_linker STREQUAL "auto")
  set(_kestrel_linker default)
  foreach(candidate lld gold)
    check_linker_flag(CXX "-fuse-ld=${candidate}" KESTREL_HAVE_LD_${candidate})
    if(KESTREL_HAVE_LD_${candidate})
      set(_kestrel_linker ${candidate})
      break()
    endif()
  endforeach()
endif()
if(NOT _kestrel_linker STREQUAL "default")
  add_link_options(-fuse-ld=${_kestrel_linker})
endif()
message(STATUS "kestrel: linker ${_kestrel_linker}")
