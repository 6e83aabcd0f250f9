# The display layer, on the platform layer's window system.
file(GLOB MOVRA_DISPLAY_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(movra_display STATIC ${MOVRA_DISPLAY_SOURCES})
target_include_directories(movra_display PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(movra_display PUBLIC movra_platform movra_static)
movra_warnings(movra_display)
