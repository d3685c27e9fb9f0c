# The Debian package (`make package`, or `cpack -G DEB` in the build tree):
# one package with the Runtime and Development components, installed under
# /opt/codesigning-verifier. The test-certificate library belongs to neither
# component and is never packaged.
set(ZY_PACKAGE_CONTACT "Codesigning Verifier maintainers <codesigning-verifier@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "codesigning-verifier")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Codesigning Verifier")
set(CPACK_PACKAGE_CONTACT "${ZY_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Library that decides whether code or data is properly codesigned")
set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/codesigning-verifier")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
# The run-time libraries of the two dependencies, by their Debian names; the
# Boost one carries the version the build used. The development packages are
# what find_package and pkg-config need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libssl3 (>= 3.0.0), libboost-log${Boost_VERSION_MAJOR}.${Boost_VERSION_MINOR}.${Boost_VERSION_PATCH}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl-dev, libboost-log-dev, pkgconf")

include(CPack)
