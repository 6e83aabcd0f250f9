# What `cmake --install` puts in place: the two shared libraries with their
# headers, pkg-config files and CMake package, the licences. The tools add
# their own install rules.
include(CMakePackageConfigHelpers)

install(TARGETS movra movraplw EXPORT movraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/movra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config files that find their prefix from where they are installed.
file(RELATIVE_PATH MOVRA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" MOVRA_PC_TO_PREFIX "${MOVRA_PC_TO_PREFIX}")
foreach(pc movra movraplw)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(_movra_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/movra)
install(EXPORT movraTargets NAMESPACE movra:: DESTINATION ${_movra_cmake_dir})
configure_package_config_file(cmake/movraConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/movraConfig.cmake
                              INSTALL_DESTINATION ${_movra_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/movraConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/movraConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/movraConfigVersion.cmake
        DESTINATION ${_movra_cmake_dir})

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES tools/movra-encode/LICENSE-NOTE.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME LICENSE-movra-encode.md)
