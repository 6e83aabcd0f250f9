# The player movraplay: its library (for the in-process tests) and the
# executable, which also exports the blitter functions by their plain names.
file(GLOB MOVRA_PLAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM MOVRA_PLAYER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
add_library(movra_player STATIC ${MOVRA_PLAYER_SOURCES})
target_include_directories(movra_player PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(movra_player PUBLIC movra_display movra_platform movra_static PkgConfig::PNG)
movra_warnings(movra_player)

set(MOVRA_BLIT_EXPORTS
    MovraBlitOpen MovraBlitClose MovraBlitSetFlags MovraBlitSetPalette MovraBlitString MovraBlit
    MovraBlitTrans MovraBlitMask MovraBlitMerge MovraBlitClear MovraBufferToBuffer
    MovraBufferToBufferTrans MovraBufferToBufferMask MovraBufferToBufferMerge)
set(_exports "{\n")
set(_undefined "")
foreach(name ${MOVRA_BLIT_EXPORTS})
  string(APPEND _exports "  ${name};\n")
  list(APPEND _undefined "-Wl,--undefined=${name}")
endforeach()
string(APPEND _exports "};\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/movraplay.exports "${_exports}")

add_executable(movraplay ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(movraplay PRIVATE movra_player)
target_compile_definitions(movraplay PRIVATE MOVRA_VERSION="${PROJECT_VERSION}")
target_link_options(movraplay PRIVATE ${_undefined}
                    -Wl,--dynamic-list=${CMAKE_CURRENT_BINARY_DIR}/movraplay.exports)
set_target_properties(movraplay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
movra_warnings(movraplay)
install(TARGETS movraplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
