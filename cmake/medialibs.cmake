# The media libraries the viewer program opens on first use
# (platform/medialibs): its stand-ins for their functions, built with the
# libraries' headers and told each library's soname, the name the system's
# loader finds it by at run time. Only the program links them; the tests
# and benchmarks link the libraries themselves.
#
# Uses the pkg_check_modules results of the top-level file (LIBAV, VPX,
# OPUS, WEBRTC_AP, SPHINX) and kestrel_sphinx.

find_program(KESTREL_OBJDUMP NAMES objdump REQUIRED)

# Its sources and the libraries it links are its layer's in cmake/layers.txt.
kestrel_layer_sources(kplatform_medialibs medialibs_srcs)
kestrel_layer_links(kplatform_medialibs medialibs_links)
add_library(kplatform_medialibs OBJECT ${medialibs_srcs})
target_include_directories(kplatform_medialibs PRIVATE "${PROJECT_SOURCE_DIR}")
target_include_directories(kplatform_medialibs SYSTEM PRIVATE ${LIBAV_INCLUDE_DIRS} ${VPX_INCLUDE_DIRS} ${OPUS_INCLUDE_DIRS} ${WEBRTC_AP_INCLUDE_DIRS}
  $<TARGET_PROPERTY:kestrel_sphinx,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(kplatform_medialibs PRIVATE ${WEBRTC_AP_CFLAGS_OTHER})

# KESTREL_SONAME_<NAME>="<soname>" for each library, e.g.
# KESTREL_SONAME_AVCODEC="libavcodec.so.59", in KESTREL_MEDIALIBS_SONAMES
# (the tests of the stand-ins name the libraries too).
set(KESTREL_MEDIALIBS_SONAMES)
foreach(path IN LISTS LIBAV_LINK_LIBRARIES VPX_LINK_LIBRARIES OPUS_LINK_LIBRARIES WEBRTC_AP_LINK_LIBRARIES
                      SPHINX_LINK_LIBRARIES)
  get_filename_component(file "${path}" NAME)
  if(NOT file MATCHES "^lib(avcodec|avformat|avutil|swresample|swscale|vpx|opus|webrtc_audio_processing|pocketsphinx|sphinxbase)\\.so$")
    continue()
  endif()
  string(TOUPPER "${CMAKE_MATCH_1}" name)
  execute_process(COMMAND "${KESTREL_OBJDUMP}" -p "${path}" OUTPUT_VARIABLE dump ERROR_QUIET)
  if(NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "kestrel: no soname in ${path}")
  endif()
  list(APPEND KESTREL_MEDIALIBS_SONAMES "KESTREL_SONAME_${name}=\"${CMAKE_MATCH_1}\"")
endforeach()
target_compile_definitions(kplatform_medialibs PRIVATE ${KESTREL_MEDIALIBS_SONAMES})
target_link_libraries(kplatform_medialibs PRIVATE ${medialibs_links})
