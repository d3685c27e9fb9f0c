# Installation: `cmake --install <build> --prefix <root>` gives the layout of
# the build tree (every shared library and program in <root>/bin/linux64, with
# RPATH $ORIGIN), the public headers in <root>/include, a CMake package in
# <root>/lib/cmake/codesigning_verifier and a pkg-config file in
# <root>/lib/pkgconfig. Everything installed is relocatable.
#
# zycodesign's manual pages go to <root>/share/man/man1 and its bash
# completion to <root>/share/bash-completion/completions.
#
# Components: Runtime (the shared libraries), Development (headers, link
# names, CMake and pkg-config files), Tool (zycodesign) and ToolData (its
# manual pages and completion). Install rules of other folders (the
# test-certificate library) stay in the unnamed component, which the Debian
# packages leave out.
include(CMakePackageConfigHelpers)

set(ZY_INSTALL_CMAKE_DIR "lib/cmake/codesigning_verifier")
set(ZY_INSTALL_PKGCONFIG_DIR "lib/pkgconfig")

# Link order: each library before the ones it needs.
set(ZY_INSTALLED_LIBRARIES
  zycodesigning_verifier zyflcertificates zyflcryptocryptopp zyflcrypto zyflcryptoutils
  zyflfilesystem zyfllog)
set(zy_installed_libraries "")
foreach(library IN LISTS ZY_INSTALLED_LIBRARIES)
  if(TARGET ${library})
    list(APPEND zy_installed_libraries ${library})
  endif()
endforeach()

# Hosts link codesigning_verifier::codesigning_verifier; the platform libraries
# keep their own names in the namespace.
if(TARGET zycodesigning_verifier)
  set_target_properties(zycodesigning_verifier PROPERTIES EXPORT_NAME codesigning_verifier)
endif()

install(TARGETS ${zy_installed_libraries}
  EXPORT codesigning_verifierTargets
  LIBRARY DESTINATION "${ZY_BIN_DIR}" COMPONENT Runtime NAMELINK_COMPONENT Development)

# The C interface: codesigning_verifier::codesigning_verifier_c, and its own
# pkg-config file below.
if(TARGET zycodesigning_verifier_c)
  set_target_properties(zycodesigning_verifier_c PROPERTIES EXPORT_NAME codesigning_verifier_c)
  install(TARGETS zycodesigning_verifier_c
    EXPORT codesigning_verifierTargets
    LIBRARY DESTINATION "${ZY_BIN_DIR}" COMPONENT Runtime NAMELINK_COMPONENT Development)
endif()

# Exported too, so a consuming build can sign with
# codesigning_verifier::zycodesign in add_custom_command.
if(TARGET zycodesign)
  install(TARGETS zycodesign EXPORT codesigning_verifierTargets
    RUNTIME DESTINATION "${ZY_BIN_DIR}" COMPONENT Tool)
endif()

# The public headers of the verifier and of the platform services. The bytes
# reader is internal: no installed header includes it.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/codesigning_verifier"
  DESTINATION include COMPONENT Development FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")
foreach(service certificates crypto filesystem log)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/platform/${service}/include/"
    DESTINATION include COMPONENT Development FILES_MATCHING PATTERN "*.hpp")
endforeach()

install(EXPORT codesigning_verifierTargets
  NAMESPACE codesigning_verifier::
  DESTINATION "${ZY_INSTALL_CMAKE_DIR}"
  COMPONENT Development)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/codesigning_verifierConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifierConfig.cmake"
  INSTALL_DESTINATION "${ZY_INSTALL_CMAKE_DIR}"
  NO_SET_AND_CHECK_MACRO NO_CHECK_REQUIRED_COMPONENTS_MACRO)
# One major version is one ABI (the SONAME carries it).
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifierConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifierConfig.cmake"
  "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifierConfigVersion.cmake"
  DESTINATION "${ZY_INSTALL_CMAKE_DIR}" COMPONENT Development)

# pkg-config: -l flags in the order of ZY_INSTALLED_LIBRARIES.
set(ZY_PKGCONFIG_LIBS "")
foreach(library IN LISTS zy_installed_libraries)
  string(APPEND ZY_PKGCONFIG_LIBS " -l${library}")
endforeach()
string(STRIP "${ZY_PKGCONFIG_LIBS}" ZY_PKGCONFIG_LIBS)
configure_file("${CMAKE_CURRENT_LIST_DIR}/codesigning_verifier.pc.in"
  "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifier.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifier.pc"
  DESTINATION "${ZY_INSTALL_PKGCONFIG_DIR}" COMPONENT Development)
configure_file("${CMAKE_CURRENT_LIST_DIR}/codesigning_verifier_c.pc.in"
  "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifier_c.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/cmake-package/codesigning_verifier_c.pc"
  DESTINATION "${ZY_INSTALL_PKGCONFIG_DIR}" COMPONENT Development)

include("${CMAKE_CURRENT_LIST_DIR}/ZyPackage.cmake")
