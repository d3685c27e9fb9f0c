# Writes the C++ table of `zycodesign explain` from docs/errors.md, so the
# text of each entry lives in the document alone.
#
#   cmake -DINPUT=docs/errors.md -DOUTPUT=error_entries_table.cpp -P generate_error_entries.cmake
#
# An entry is a "### KEYS: title" heading and the text up to the next line
# that starts with '#'. KEYS are one or several, joined by ", ", of an
# error code, a reason id or the check label of a pinning entry (upper-case
# letters and digits, as "IP1"). What explain prints for each key is
# "KEYS: title", a blank line and the entry's text (leading and trailing
# blank lines dropped).

cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "generate_error_entries.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()
file(READ "${INPUT}" document)
string(REPLACE "\r\n" "\n" document "${document}")

set(delimiter "zyentry")
set(texts "")
set(keyRows "")
set(seen "")
set(index 0)
set(rest "\n${document}")
while(TRUE)
  string(FIND "${rest}" "\n### " at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR start "${at} + 5")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "\n" endOfHeading)
  if(endOfHeading EQUAL -1)
    set(heading "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${endOfHeading} heading)
    string(SUBSTRING "${rest}" ${endOfHeading} -1 rest)
  endif()
  string(FIND "${rest}" "\n#" endOfBody)
  if(endOfBody EQUAL -1)
    set(body "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${endOfBody} body)
    string(SUBSTRING "${rest}" ${endOfBody} -1 rest)
  endif()
  string(STRIP "${body}" body)

  string(FIND "${heading}" ": " colon)
  if(colon EQUAL -1)
    message(FATAL_ERROR "${INPUT}: the heading '### ${heading}' has no ': ' after its keys")
  endif()
  string(SUBSTRING "${heading}" 0 ${colon} keys)
  string(REPLACE ", " ";" keys "${keys}")
  foreach(key IN LISTS keys)
    if(NOT key MATCHES "^-?[a-z0-9][a-z0-9.-]*$" AND NOT key MATCHES "^[A-Z]+[0-9]*$")
      message(FATAL_ERROR
        "${INPUT}: '${key}' in '### ${heading}' is not a code, reason id or pinning label")
    endif()
    if(key IN_LIST seen)
      message(FATAL_ERROR "${INPUT}: '${key}' has two entries")
    endif()
    list(APPEND seen "${key}")
    string(APPEND keyRows "    {\"${key}\", ${index}},\n")
  endforeach()

  set(entry "${heading}\n\n${body}\n")
  string(FIND "${entry}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT}: the entry '${heading}' holds ')${delimiter}\"'")
  endif()
  string(APPEND texts "    R\"${delimiter}(${entry})${delimiter}\",\n")
  math(EXPR index "${index} + 1")
endwhile()
if(index EQUAL 0)
  message(FATAL_ERROR "${INPUT} holds no '### ' entry")
endif()

set(source "// Generated from docs/errors.md by generate_error_entries.cmake; do not edit.
#include \"error_entries.hpp\"

namespace zy::codesign {

const char* const kErrorEntryTexts[] = {
${texts}};

const ErrorEntryKey kErrorEntryKeys[] = {
${keyRows}};

const std::size_t kErrorEntryKeyCount = sizeof kErrorEntryKeys / sizeof kErrorEntryKeys[0];

}  // namespace zy::codesign
")
# Written only when it changes, so that an edit elsewhere in the document's
# folder rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
