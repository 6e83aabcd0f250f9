# The player's own functions in process, and the real movraplay run as a
# program on the headless backend (recorded runs).
target_link_libraries(movra_tests_player PRIVATE movra_player movra_writer)
target_sources(movra_tests_player PRIVATE ${CMAKE_SOURCE_DIR}/tests/link/process.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/loop_input.cpp)
target_include_directories(movra_tests_player PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(movra_tests_player movraplay)
if(TARGET movra-selfplay)
  add_dependencies(movra_tests_player movra-selfplay)
  target_compile_definitions(movra_tests_player PRIVATE MOVRA_SELFPLAY_EXE="$<TARGET_FILE:movra-selfplay>")
endif()
if(TARGET movra-frontend)
  add_dependencies(movra_tests_player movra-frontend)
  target_compile_definitions(movra_tests_player PRIVATE MOVRA_FRONTEND_EXE="$<TARGET_FILE:movra-frontend>")
endif()
target_compile_definitions(movra_tests_player PRIVATE MOVRA_PLAYER_EXE="$<TARGET_FILE:movraplay>")
