# The player on the real sdl backend in an Xvfb server the test starts,
# driven with xdotool and photographed with xwd.
target_sources(movra_tests_player_sdl PRIVATE ${CMAKE_SOURCE_DIR}/tests/link/process.cpp
               ${CMAKE_SOURCE_DIR}/tests/player/recorded_run.cpp)
add_dependencies(movra_tests_player_sdl movraplay)
target_compile_definitions(movra_tests_player_sdl PRIVATE MOVRA_PLAYER_EXE="$<TARGET_FILE:movraplay>")
