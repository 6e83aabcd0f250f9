# The export test loads the shared blitter library by its path.
add_dependencies(movra_tests_blit movraplw)
target_compile_definitions(movra_tests_blit PRIVATE MOVRAPLW_PATH="$<TARGET_FILE:movraplw>")
target_link_libraries(movra_tests_blit PRIVATE ${CMAKE_DL_LIBS})
