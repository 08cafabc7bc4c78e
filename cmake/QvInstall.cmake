# The installed SDK, as a host gets it (cmake --install BUILD --prefix PREFIX):
#   lib/libQuorvaneKYC.so*          the main library
#   lib/libqv_*.so                  the platform libraries it and the plug-ins load
#   lib/plugins/lib*.so             the plug-ins, with their bundle folders beside them
#   share/quorvane/sdk/             the SDK bundle
#   include/QuorvaneKYC/            the host surface (sdk/library/host-headers.txt) and what it includes
#   lib/cmake/QuorvaneKYC/          the CMake package (QuorvaneKYC::QuorvaneKYC)
#   lib/pkgconfig/QuorvaneKYC.pc    the pkg-config file
#   bin/qv-reference-service        the loopback verification service a host's tests talk to
# Every path inside is relative ($ORIGIN run paths, a package found from its own folder), so the
# prefix may be moved (a host built against it keeps the old path and is built again).
# Components: "runtime" (libraries, plug-ins, data) and "dev" (headers, packages, the library's
# link name, the reference service), the two Debian packages of `cpack -G DEB`.
include(CMakePackageConfigHelpers)

# Fixed rather than GNUInstallDirs' multiarch folders: the library finds its bundle at
# <lib>/../share and the plug-ins at <lib>/plugins.
set(QV_INSTALL_LIBDIR lib)
set(QV_INSTALL_PLUGINDIR lib/plugins)
set(QV_INSTALL_INCLUDEDIR include/QuorvaneKYC)
set(QV_INSTALL_CMAKEDIR lib/cmake/QuorvaneKYC)

# The shared libraries the main library and the plug-ins load (a host links them too: the host
# surface includes the platform's headers).
set(QV_INSTALLED_LIBRARIES qv_contracts qv_ui qv_av qv_dispatch qv_foundation qv_rx qv_store qv_runtime qv_net
  qv_facescan qv_face_analysis qv_simd)
set(QV_INSTALLED_PLUGINS QuorvaneKYC_DocumentTracker QuorvaneKYC_Liveness3D QuorvaneKYC_FaceTracker)

# Exports: the main library its host surface (sdk/library/CMakeLists.txt); the platform libraries
# and the plug-ins the project's own names (QvExports.map), not the template instantiations of the
# standard and outside libraries (Boost, nlohmann-json, dlib, OpenCV, TBB) they hold.
foreach(target IN LISTS QV_INSTALLED_LIBRARIES QV_INSTALLED_PLUGINS)
  target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/QvExports.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/QvExports.map)
endforeach()

set_target_properties(QuorvaneKYC ${QV_INSTALLED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${QV_INSTALLED_PLUGINS} PROPERTIES INSTALL_RPATH "$ORIGIN/..")

install(TARGETS QuorvaneKYC ${QV_INSTALLED_LIBRARIES}
  LIBRARY DESTINATION ${QV_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS ${QV_INSTALLED_PLUGINS} LIBRARY DESTINATION ${QV_INSTALL_PLUGINDIR} COMPONENT runtime)
# The plug-ins' bundle folders (the tracker's "data-zip", the liveness images) and the SDK bundle,
# as the build made them.
install(DIRECTORY ${QV_PLUGIN_OUTPUT_DIRECTORY}/QuorvaneKYC_DocumentTracker ${QV_PLUGIN_OUTPUT_DIRECTORY}/QuorvaneKYC_Liveness3D
  DESTINATION ${QV_INSTALL_PLUGINDIR} COMPONENT runtime)
install(DIRECTORY ${QV_SDK_BUNDLE_DIR}/ DESTINATION share/quorvane/sdk COMPONENT runtime)
# The reference service, a host's test tool (a loopback verification service scripted by JSON,
# docs/HOSTING.md), with the headers.
set_target_properties(qv-reference-service PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS qv-reference-service RUNTIME DESTINATION bin COMPONENT dev)

set(QV_HOST_HEADERS_FILE ${CMAKE_SOURCE_DIR}/sdk/library/host-headers.txt)
set(QV_INSTALLED_HEADERS_FILE ${CMAKE_SOURCE_DIR}/sdk/library/installed-headers.txt)
install(CODE "
  set(QV_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(QV_HOST_HEADERS_FILE \"${QV_HOST_HEADERS_FILE}\")
  set(QV_INSTALLED_HEADERS_FILE \"${QV_INSTALLED_HEADERS_FILE}\")
  set(QV_INCLUDE_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${QV_INSTALL_INCLUDEDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/QvInstallHeaders.cmake\")"
  COMPONENT dev)

# The CMake package and the pkg-config file.
set(QV_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuorvaneKYCConfig.cmake.in
  ${QV_PACKAGE_DIR}/QuorvaneKYCConfig.cmake INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR}
  PATH_VARS QV_INSTALL_LIBDIR QV_INSTALL_PLUGINDIR QV_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${QV_PACKAGE_DIR}/QuorvaneKYCConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${QV_PACKAGE_DIR}/QuorvaneKYCConfig.cmake ${QV_PACKAGE_DIR}/QuorvaneKYCConfigVersion.cmake
  DESTINATION ${QV_INSTALL_CMAKEDIR} COMPONENT dev)
list(TRANSFORM QV_INSTALLED_LIBRARIES PREPEND "-l" OUTPUT_VARIABLE QV_PC_LIBS)
list(JOIN QV_PC_LIBS " " QV_PC_LIBS)
configure_file(${CMAKE_SOURCE_DIR}/cmake/QuorvaneKYC.pc.in ${QV_PACKAGE_DIR}/QuorvaneKYC.pc @ONLY)
install(FILES ${QV_PACKAGE_DIR}/QuorvaneKYC.pc DESTINATION lib/pkgconfig COMPONENT dev)

# cpack -G DEB: quorvanekyc (runtime) and quorvanekyc-dev, under one relocatable prefix.
set(CPACK_PACKAGE_NAME quorvanekyc)
set(CPACK_PACKAGE_VENDOR "QuorvaneKYC")
set(CPACK_PACKAGE_CONTACT "QuorvaneKYC developers <sdk@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Identity-verification SDK for hosts on Linux")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quorvanekyc)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quorvanekyc)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME quorvanekyc-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "quorvanekyc (= ${PROJECT_VERSION}), nlohmann-json3-dev")
# Beside the libraries read from the binaries: the screens' fonts (loaded by path) and, for the
# face tracker and the face scan, the shape model (without it both fall back).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libdlib-data")
# The packages' dependencies on Debian's libraries, read from the binaries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
