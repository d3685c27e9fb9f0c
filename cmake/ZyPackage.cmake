# The Debian packages (`make package`, or `cpack -G DEB` in the build tree),
# one per group of install components, all installed under
# /opt/codesigning-verifier:
#
#   libcodesigning-verifier0     Runtime: the shared libraries
#   libcodesigning-verifier-dev  Development: headers, link names, CMake
#                                package, pkg-config file
#   zycodesign                   Tool: the program, linked from
#                                /usr/bin/zycodesign, with its manual pages
#                                and bash completion in /usr/share
#   python3-codesigning-verifier PythonDebian: the Python package in
#                                /usr/lib/python3/dist-packages, its
#                                extension loading the libraries from /opt
#
# What only the packages carry (every file under /usr: the link, the gzipped
# manual pages, the completion, /usr/share/doc/<package>/copyright,
# changelog.gz and the documents, the lintian overrides) is installed by the components
# RuntimeDebian, DevelopmentDebian and ToolDebian, which a plain
# `cmake --install` leaves out (EXCLUDE_FROM_ALL): only a component install,
# as CPack does one, writes them. The test-certificate library belongs to no
# component and is never packaged.
set(ZY_PACKAGE_MAINTAINER "Codesigning Verifier maintainers <codesigning-verifier@example.org>"
  CACHE STRING "Maintainer of the Debian packages, as their Maintainer field and changelog name it")

set(ZY_PACKAGE_PREFIX "/opt/codesigning-verifier")
set(ZY_PACKAGE_SOURCE_DIR "${PROJECT_SOURCE_DIR}/packaging/debian")
set(ZY_PACKAGE_BINARY_DIR "${PROJECT_BINARY_DIR}/debian")

# Group, package name, and the components each package is made of.
set(ZY_PACKAGE_LIBRARIES libcodesigning-verifier0)
set(ZY_PACKAGE_DEVELOPMENT libcodesigning-verifier-dev)
set(ZY_PACKAGE_TOOL zycodesign)
set(ZY_PACKAGE_PYTHON python3-codesigning-verifier)

# The changelog: one entry per version, the newest first, which must be this
# version.
configure_file("${ZY_PACKAGE_SOURCE_DIR}/changelog.in" "${ZY_PACKAGE_BINARY_DIR}/changelog" @ONLY)
file(STRINGS "${ZY_PACKAGE_BINARY_DIR}/changelog" zy_changelog_top LIMIT_COUNT 1)
if(NOT zy_changelog_top MATCHES "^codesigning-verifier \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in does not start with an entry for "
    "${PROJECT_VERSION}: ${zy_changelog_top}")
endif()
find_program(ZY_GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${ZY_PACKAGE_BINARY_DIR}/changelog.gz"
  COMMAND sh -c "\"$0\" -9nc <\"$1\" >\"$2\"" "${ZY_GZIP}" "${ZY_PACKAGE_BINARY_DIR}/changelog"
    "${ZY_PACKAGE_BINARY_DIR}/changelog.gz"
  DEPENDS "${ZY_PACKAGE_BINARY_DIR}/changelog"
  VERBATIM)
add_custom_target(zy_package_files ALL DEPENDS "${ZY_PACKAGE_BINARY_DIR}/changelog.gz")

# The tool's copyright file adds the two libraries compiled into it.
file(READ "${ZY_PACKAGE_SOURCE_DIR}/copyright" zy_copyright)
file(READ "${ZY_PACKAGE_SOURCE_DIR}/copyright-zycodesign" zy_copyright_tool)
file(WRITE "${ZY_PACKAGE_BINARY_DIR}/copyright-zycodesign" "${zy_copyright}${zy_copyright_tool}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${ZY_PACKAGE_SOURCE_DIR}/copyright" "${ZY_PACKAGE_SOURCE_DIR}/copyright-zycodesign")

# zy_package_documents(<package> <component> <copyright file>): the files
# every package has under /usr/share.
function(zy_package_documents package component copyright)
  install(FILES "${copyright}" DESTINATION "/usr/share/doc/${package}" RENAME copyright
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${ZY_PACKAGE_BINARY_DIR}/changelog.gz" DESTINATION "/usr/share/doc/${package}"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${ZY_PACKAGE_SOURCE_DIR}/${package}.lintian-overrides"
    DESTINATION /usr/share/lintian/overrides RENAME ${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
zy_package_documents(${ZY_PACKAGE_LIBRARIES} RuntimeDebian "${ZY_PACKAGE_SOURCE_DIR}/copyright")
zy_package_documents(${ZY_PACKAGE_DEVELOPMENT} DevelopmentDebian
  "${ZY_PACKAGE_SOURCE_DIR}/copyright")
zy_package_documents(${ZY_PACKAGE_TOOL} ToolDebian "${ZY_PACKAGE_BINARY_DIR}/copyright-zycodesign")
zy_package_documents(${ZY_PACKAGE_PYTHON} PythonDebian "${ZY_PACKAGE_SOURCE_DIR}/copyright")

# The project's documents (docs/*.md) in /usr/share/doc/<package>/, gzipped
# as Debian wants the larger files there: what a user of the tool reads with
# the tool (the manual pages point there), what a developer reads with the
# headers.
set(ZY_TOOL_DOCUMENTS errors json policy release-pipeline security)
set(ZY_DEVELOPMENT_DOCUMENTS api-mainpage architecture performance)
file(GLOB zy_all_documents RELATIVE "${PROJECT_SOURCE_DIR}/docs" CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/docs/*.md")
foreach(document ${zy_all_documents})
  string(REGEX REPLACE "\\.md$" "" name "${document}")
  if(NOT name IN_LIST ZY_TOOL_DOCUMENTS AND NOT name IN_LIST ZY_DEVELOPMENT_DOCUMENTS)
    message(FATAL_ERROR "docs/${document} belongs to no package: add it to ZY_TOOL_DOCUMENTS "
      "or ZY_DEVELOPMENT_DOCUMENTS in cmake/ZyPackage.cmake")
  endif()
endforeach()
function(zy_package_guides package component)
  set(outputs)
  foreach(name ${ARGN})
    set(gzipped "${ZY_PACKAGE_BINARY_DIR}/doc/${name}.md.gz")
    add_custom_command(OUTPUT "${gzipped}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${ZY_PACKAGE_BINARY_DIR}/doc"
      COMMAND sh -c "\"$0\" -9nc <\"$1\" >\"$2\"" "${ZY_GZIP}"
        "${PROJECT_SOURCE_DIR}/docs/${name}.md" "${gzipped}"
      DEPENDS "${PROJECT_SOURCE_DIR}/docs/${name}.md"
      VERBATIM)
    list(APPEND outputs "${gzipped}")
    install(FILES "${gzipped}" DESTINATION "/usr/share/doc/${package}"
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
  add_custom_target(zy_package_guides_${component} ALL DEPENDS ${outputs})
endfunction()
zy_package_guides(${ZY_PACKAGE_TOOL} ToolDebian ${ZY_TOOL_DOCUMENTS})
zy_package_guides(${ZY_PACKAGE_DEVELOPMENT} DevelopmentDebian ${ZY_DEVELOPMENT_DOCUMENTS})

# The Python package where Debian's python3 looks; the extension reaches the
# libraries under the prefix by a path relative to itself.
set(ZY_PYTHON_INSTALL_DIR "/usr/lib/python3/dist-packages/codesigning_verifier")
set_target_properties(zy_python_native PROPERTIES
  INSTALL_RPATH "\$ORIGIN/../../../../..${ZY_PACKAGE_PREFIX}/${ZY_BIN_DIR}")
install(TARGETS zy_python_native LIBRARY DESTINATION "${ZY_PYTHON_INSTALL_DIR}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT PythonDebian EXCLUDE_FROM_ALL)
install(FILES ${ZY_PYTHON_FILES} DESTINATION "${ZY_PYTHON_INSTALL_DIR}"
  COMPONENT PythonDebian EXCLUDE_FROM_ALL)

# The tool on PATH: an absolute link, since it crosses top-level folders.
file(MAKE_DIRECTORY "${ZY_PACKAGE_BINARY_DIR}/bin")
file(CREATE_LINK "${ZY_PACKAGE_PREFIX}/${ZY_BIN_DIR}/zycodesign"
  "${ZY_PACKAGE_BINARY_DIR}/bin/zycodesign" SYMBOLIC)
install(FILES "${ZY_PACKAGE_BINARY_DIR}/bin/zycodesign" DESTINATION /usr/bin
  COMPONENT ToolDebian EXCLUDE_FROM_ALL)
install(FILES ${ZY_MAN_PAGES_GZIPPED} DESTINATION /usr/share/man/man1
  COMPONENT ToolDebian EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_BINARY_DIR}/share/bash-completion/completions/zycodesign"
  DESTINATION /usr/share/bash-completion/completions COMPONENT ToolDebian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "codesigning-verifier")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Codesigning Verifier")
set(CPACK_PACKAGE_CONTACT "${ZY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZY_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

# ToolData is left out: the package has the manual pages and the completion
# in /usr/share (ToolDebian) instead of under the prefix.
set(CPACK_COMPONENTS_ALL
  Runtime RuntimeDebian Development DevelopmentDebian Tool ToolDebian PythonDebian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
# dpkg-shlibdeps finds the packages (and versions) of the system libraries
# each package's ELF files need. The project's own libraries have no shlibs
# information; it finds them in the build tree and adds nothing for them:
# the packages that need them depend on libcodesigning-verifier0 of the
# same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/${ZY_BIN_DIR}")

set(zy_same_version "(= ${PROJECT_VERSION})")
# The extension is built for one minor version of Python 3.
math(EXPR zy_python_next_minor "${Python3_VERSION_MINOR} + 1")

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME ${ZY_PACKAGE_LIBRARIES})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARIES_DESCRIPTION
  "decides whether code or data is properly codesigned
The codesigning verifier checks a detached RSA signature over data or a
signed 64-bit ELF file: the signature, the signer certificate's chain to a
trusted root, its validity at the signing time (from an RFC 3161
time-stamp), and the pinning of the signer to the expected publisher.

This package holds the shared libraries, in /opt/codesigning-verifier.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZY_PACKAGE_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${ZY_PACKAGE_LIBRARIES} ${zy_same_version}, libssl-dev, libboost-log-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "pkgconf")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "decides whether code or data is properly codesigned - development files
The codesigning verifier checks a detached RSA signature over data or a
signed 64-bit ELF file against a trust store and the pinned publisher.

This package holds the headers, the CMake package
(find_package(codesigning_verifier)) and the pkg-config file, in
/opt/codesigning-verifier.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${ZY_PACKAGE_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${ZY_PACKAGE_LIBRARIES} ${zy_same_version}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
  "signs 64-bit ELF files, verifies and inspects signed ones
zycodesign signs ELF programs and libraries so that the codesigning
verifier accepts them, with an optional RFC 3161 time-stamp, and verifies
and inspects signed files with the verifier itself, as text or JSON Lines.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${ZY_PACKAGE_PYTHON})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "${ZY_PACKAGE_LIBRARIES} ${zy_same_version}, python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${zy_python_next_minor})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "decides whether code or data is properly codesigned - Python 3 package
The codesigning verifier checks a detached RSA signature over data or a
signed 64-bit ELF file against a trust store and the pinned publisher.

This package holds the Python 3 package codesigning_verifier: verify_file,
verify_data, typed reports, and verifications that release the GIL.")

include(CPack)

cpack_add_component_group(libraries)
cpack_add_component_group(development)
cpack_add_component_group(tool)
cpack_add_component(Runtime GROUP libraries)
cpack_add_component(RuntimeDebian GROUP libraries)
cpack_add_component(Development GROUP development)
cpack_add_component(DevelopmentDebian GROUP development)
cpack_add_component(Tool GROUP tool)
cpack_add_component(ToolDebian GROUP tool)
cpack_add_component_group(python)
cpack_add_component(PythonDebian GROUP python)
