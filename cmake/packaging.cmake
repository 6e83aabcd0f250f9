# Desktop integration and documentation: man pages, the desktop entry, the
# MIME type, the icon in its sizes, AppStream metainfo and the licence.
include(GNUInstallDirs)

# Every man page in man/, whichever subsystem wrote it.
file(GLOB MOVRA_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${MOVRA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/data/movraplay.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/movra-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME movra.xml)
install(FILES ${CMAKE_SOURCE_DIR}/data/org.movra.movraplay.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/movraplay.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PNG sizes are drawn at build time from the same shapes as the SVG.
set(MOVRA_ICON_SIZES 48 128)
add_executable(movra_render_icon ${CMAKE_SOURCE_DIR}/data/icons/render_icon.cpp
               ${CMAKE_SOURCE_DIR}/src/platform/common/app_icon.cpp)
target_include_directories(movra_render_icon PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(movra_render_icon PRIVATE PkgConfig::PNG)
movra_warnings(movra_render_icon)
set(_movra_icons)
foreach(size ${MOVRA_ICON_SIZES})
  set(_png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/movraplay.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND movra_render_icon ${size} ${_png}
    DEPENDS movra_render_icon
    COMMENT "Drawing the ${size}x${size} icon")
  list(APPEND _movra_icons ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(movra_icons ALL DEPENDS ${_movra_icons})
