# No program of a sanitizer build that loads WebKit may offer its own C++ functions to the shared
# libraries it loads: WebKit's libraries would bind to those instrumented copies, and their vptr
# checks fail on JavaScriptCore's objects, which carry no type information. The failure itself
# comes only now and then; the exported symbol that allows it is there on every link.
#
#   cmake -DBUILD_DIR=<build tree> -DREADELF=<readelf> -DNM=<nm> -P exports.cmake

cmake_minimum_required(VERSION 3.25)

foreach(input BUILD_DIR READELF NM)
  if(NOT ${input})
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()

# The programs are the files without an extension outside CMake's own folders; the ones that load
# WebKit name it among their needed libraries.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${BUILD_DIR}/*)
set(programs "")
set(report "")
foreach(file IN LISTS files)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\." OR file MATCHES "/CMakeFiles/")
    continue()
  endif()
  execute_process(COMMAND ${READELF} --dynamic ${file}
                  OUTPUT_VARIABLE dynamic ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\[lib(webkit2gtk|javascriptcoregtk)-")
    continue()
  endif()
  list(APPEND programs ${file})
  execute_process(COMMAND ${NM} --dynamic --defined-only ${file}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  # Functions only: data that the program copied from a library stays exported, rightly.
  string(REGEX MATCHALL "\n[0-9a-f]+ [TWi] _Z[^\n]*" functions "\n${symbols}")
  list(LENGTH functions count)
  if(count GREATER 0)
    list(SUBLIST functions 0 5 some)
    string(REGEX REPLACE "\n[0-9a-f]+ [TWi] " "\n    " some "${some}")
    string(REPLACE ";" "" some "${some}")
    string(APPEND report "${file} exports ${count} C++ functions, among them:${some}\n")
  endif()
endforeach()

if(NOT programs)
  message(FATAL_ERROR "No program in ${BUILD_DIR} loads WebKit: is the tree built?")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH programs count)
message(STATUS "${count} programs load WebKit, none exports a C++ function")
