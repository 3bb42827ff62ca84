# What `cmake --install` puts under the prefix, and the Debian packages
# `make package` makes of it (CPack). Components: dev (headers, the
# library, the CMake and pkg-config files, the docs), tools (kvrun, tcpip,
# kvwatch)
# and velmora; each package holds one.
include(CMakePackageConfigHelpers)

set(KVLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KVLIB)
set(KVLIB_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kvlib)

install(TARGETS kvlib_combined EXPORT KVLIBTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT KVLIBTargets NAMESPACE KVLIB:: DESTINATION ${KVLIB_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KVLIBConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KVLIBConfig.cmake
                              INSTALL_DESTINATION ${KVLIB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KVLIBConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KVLIBConfig.cmake ${PROJECT_BINARY_DIR}/KVLIBConfigVersion.cmake
        DESTINATION ${KVLIB_CMAKE_DIR} COMPONENT dev)

file(RELATIVE_PATH kvlib_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" kvlib_pc_to_prefix "${kvlib_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kvlib.pc.in ${PROJECT_BINARY_DIR}/kvlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kvlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/embedding.md
              ${PROJECT_SOURCE_DIR}/docs/kvrun.md
        DESTINATION ${KVLIB_DOC_DIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/embed
        DESTINATION ${KVLIB_DOC_DIR}/examples COMPONENT dev)

if(KVLIB_BUILD_PROGRAMS)
    install(TARGETS kvrun tcpip kvwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kvrun.1 ${PROJECT_SOURCE_DIR}/docs/man/tcpip.1
                  ${PROJECT_SOURCE_DIR}/docs/man/kvwatch.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/kvwatch.md ${PROJECT_SOURCE_DIR}/docs/kvwatch-graph.png
            DESTINATION ${KVLIB_DOC_DIR} COMPONENT tools)
    install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velmora)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/velmora.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velmora)
endif()

# The Debian packages, when this tree is the project.
if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvlib)
set(CPACK_PACKAGE_VENDOR "The KVLIB developers")
set(CPACK_PACKAGE_CONTACT "KVLIB developers <kvlib@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's first description line is its own summary: with a
# project-wide summary set, CPack would put that line first in all three.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev tools velmora)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The programs' dependencies are read from the libraries they link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages hold no debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkvlib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-12-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "KVLIB for C++ programs: headers, library, CMake and pkg-config files
The runtime library KVLIB (servers, circuits, resistances, the firing loop,
shared tables, TCP) for C++20 programs: kvlib/kvlib.hpp, libkvlib, the CMake
package KVLIB::kvlib, kvlib.pc, the embedding guide and an example.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kvlib-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "KVLIB's programs: the script runner kvrun, the gateway server tcpip and kvwatch
kvrun runs KVLIB scripts, or statements typed at its prompt; tcpip carries
the TCP work of level-3 clients over a shared directory; kvwatch shows the
servers, connections, traffic and backlog of a shared directory.")
set(CPACK_DEBIAN_VELMORA_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_VELMORA_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_VELMORA_DESCRIPTION "Velmora, a desktop counter built on KVLIB
A window with three fields and three buttons that counts on a KVLIB server,
in a window where there is a display and in the terminal where there is none.")
include(CPack)
