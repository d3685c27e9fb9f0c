# Turns DER certificate files into a C++ source of read-only arrays and
# CertificateData accessors, so that no certificate file is read at run time.
#
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<header to include>
#         [-DNAMESPACE=<namespace of the accessors>]
#         -DCERTIFICATES=<name>=<der file>|<name>=<der file>|...
#         -DLISTS=<accessor>=<name>,<name>,...|<accessor>=...
#         [-DFINGERPRINTS=<accessor>=<name>,<name>,...|<accessor>=...]
#         -P embed_certificates.cmake
#
# HEADER declares the accessors (for instance with C linkage and default
# visibility); each is defined here as a function without parameters that
# returns a CertificateData over its list, in the order given. Each accessor
# of FINGERPRINTS returns a FingerprintList instead: the SHA-256 fingerprints
# of its certificates, computed here, as upper-case hex text.
cmake_minimum_required(VERSION 3.25)

foreach(required OUTPUT HEADER CERTIFICATES LISTS)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "embed_certificates: ${required} is required")
  endif()
endforeach()

string(REPLACE "|" ";" certificate_entries "${CERTIFICATES}")
string(REPLACE "|" ";" list_entries "${LISTS}")

set(body "")
foreach(entry IN LISTS certificate_entries)
  if(NOT entry MATCHES "^([A-Za-z][A-Za-z0-9_]*)=(.+)$")
    message(FATAL_ERROR "embed_certificates: bad certificate entry '${entry}'")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embed_certificates: ${name}: no such file ${file}")
  endif()
  file(SIZE "${file}" size)
  # A DER certificate is one SEQUENCE that fills the file; a PEM file, an
  # empty or a cut file is a configuration mistake caught here rather than
  # at run time.
  file(READ "${file}" head LIMIT 5 HEX)
  set(encoded_size -1)
  if(head MATCHES "^30([0-7][0-9a-f])")
    math(EXPR encoded_size "2 + 0x${CMAKE_MATCH_1}")
  elseif(head MATCHES "^3081([0-9a-f][0-9a-f])")
    math(EXPR encoded_size "3 + 0x${CMAKE_MATCH_1}")
  elseif(head MATCHES "^3082([0-9a-f][0-9a-f][0-9a-f][0-9a-f])")
    math(EXPR encoded_size "4 + 0x${CMAKE_MATCH_1}")
  elseif(head MATCHES "^3083([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])")
    math(EXPR encoded_size "5 + 0x${CMAKE_MATCH_1}")
  endif()
  if(size EQUAL 0 OR size GREATER 1048576 OR NOT encoded_size EQUAL size)
    message(FATAL_ERROR "embed_certificates: ${name}: ${file} is not a DER certificate")
  endif()
  file(SHA256 "${file}" digest)
  string(TOUPPER "${digest}" fingerprint_of_${name})
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twelve bytes to a line.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){12})" "\\1\n    " bytes "${bytes}")
  string(REGEX REPLACE "[ \n]+$" "" bytes "${bytes}")
  string(APPEND body "// ${name}: ${size} bytes\nstatic const unsigned char k${name}[] = {\n    ${bytes}};\n\n")
  set(size_of_${name} ${size})
endforeach()

if(NOT "${NAMESPACE}" STREQUAL "")
  string(APPEND body "namespace ${NAMESPACE} {\n\n")
endif()
foreach(entry IN LISTS list_entries)
  if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([A-Za-z0-9_,]+)$")
    message(FATAL_ERROR "embed_certificates: bad list entry '${entry}'")
  endif()
  set(accessor "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" names "${CMAKE_MATCH_2}")
  set(pointers "")
  set(lengths "")
  set(count 0)
  foreach(name IN LISTS names)
    if(NOT DEFINED size_of_${name})
      message(FATAL_ERROR "embed_certificates: ${accessor} names unknown certificate ${name}")
    endif()
    list(APPEND pointers "k${name}")
    list(APPEND lengths "${size_of_${name}}")
    math(EXPR count "${count} + 1")
  endforeach()
  list(JOIN pointers ", " pointers)
  list(JOIN lengths ", " lengths)
  string(APPEND body
    "::foundation::codesigning_verifier::CertificateData ${accessor}() {\n"
    "  static const unsigned char* const certificates[] = {${pointers}};\n"
    "  static const std::int32_t lengths[] = {${lengths}};\n"
    "  return {certificates, lengths, ${count}};\n"
    "}\n\n")
endforeach()
string(REPLACE "|" ";" fingerprint_entries "${FINGERPRINTS}")
foreach(entry IN LISTS fingerprint_entries)
  if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([A-Za-z0-9_,]+)$")
    message(FATAL_ERROR "embed_certificates: bad fingerprint list entry '${entry}'")
  endif()
  set(accessor "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" names "${CMAKE_MATCH_2}")
  set(texts "")
  set(count 0)
  foreach(name IN LISTS names)
    if(NOT DEFINED fingerprint_of_${name})
      message(FATAL_ERROR "embed_certificates: ${accessor} names unknown certificate ${name}")
    endif()
    string(APPEND texts "\n      \"${fingerprint_of_${name}}\",  // ${name}")
    math(EXPR count "${count} + 1")
  endforeach()
  string(APPEND body
    "::foundation::codesigning_verifier::FingerprintList ${accessor}() {\n"
    "  static const char* const fingerprints[] = {${texts}\n  };\n"
    "  return {fingerprints, ${count}};\n"
    "}\n\n")
endforeach()
if(NOT "${NAMESPACE}" STREQUAL "")
  string(APPEND body "}  // namespace ${NAMESPACE}\n")
endif()

set(content "// Generated at build time by src/stores/embed_certificates.cmake. Do not edit.\n#include \"${HEADER}\"\n\n#include <cstdint>\n\n${body}")
file(WRITE "${OUTPUT}" "${content}")
