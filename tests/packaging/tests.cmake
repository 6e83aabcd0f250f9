# Desktop integration checks (tests/packaging/check_packaging.sh); a
# missing validator skips its test.
include(GNUInstallDirs)
set(_pkg ${CMAKE_CURRENT_LIST_DIR}/check_packaging.sh)
set(_expected
  share/applications/movraplay.desktop
  share/mime/packages/movra.xml
  share/metainfo/org.movra.movraplay.metainfo.xml
  share/icons/hicolor/scalable/apps/movraplay.svg
  share/doc/movra/LICENSE
  include/movra/movra.h
  include/movra/movraplw.h)
foreach(size 48 128)
  list(APPEND _expected share/icons/hicolor/${size}x${size}/apps/movraplay.png)
endforeach()
# Programs are known only once the whole tree is read: empty when absent.
foreach(program movraplay movra-selfplay movra-info movra-extract)
  list(APPEND _expected $<$<TARGET_EXISTS:${program}>:${CMAKE_INSTALL_BINDIR}/${program}>)
endforeach()
foreach(library movra movraplw)
  list(APPEND _expected ${CMAKE_INSTALL_LIBDIR}/lib${library}.so)
endforeach()
add_test(NAME packaging_desktop_entry COMMAND ${_pkg} desktop ${CMAKE_SOURCE_DIR})
add_test(NAME packaging_metainfo COMMAND ${_pkg} metainfo ${CMAKE_SOURCE_DIR})
add_test(NAME packaging_install COMMAND ${_pkg} install ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${_expected})
set_tests_properties(packaging_desktop_entry packaging_metainfo packaging_install PROPERTIES SKIP_RETURN_CODE 77)
