# cmake -DOUTPUT=file.cpp -DINPUTS="a/res_104.png;b/res_108.png" -P embed_png_resources.cmake
#
# Writes the program's PNG resource table (resources.h): one byte array per
# input file, numbered by the digits after "res_" in its name.
set(body "")
set(table "")
set(count 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME_WE)
  string(REGEX REPLACE "^res_([0-9]+)$" "\\1" number "${name}")
  if(NOT number MATCHES "^[0-9]+$")
    message(FATAL_ERROR "resource file ${input} is not named res_<number>.png")
  endif()
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const uint8_t kRes${number}[] = {${bytes}};\n")
  string(APPEND table "    {${number}, kRes${number}, sizeof kRes${number}},\n")
  math(EXPR count "${count} + 1")
endforeach()
set(text "// Generated from the built-in image files at build time; do not edit.\n")
string(APPEND text "#include \"tq_graphics/graphstore/resources.h\"\n\nnamespace {\n${body}} // namespace\n\n")
string(APPEND text "const CProgramResource kProgramPNGResources[] = {\n${table}};\n")
string(APPEND text "const int kProgramPNGResourceCount = ${count};\n")
# Rewritten only when it changes, so an unchanged table compiles once.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
