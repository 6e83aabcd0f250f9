# The player's figures: it runs movraplay in process on the sdl backend under
# an Xvfb it starts, and as a program for the time to the first frame.
target_link_libraries(bench_player PRIVATE movra_player)
target_sources(bench_player PRIVATE ${CMAKE_SOURCE_DIR}/tests/link/process.cpp
               ${CMAKE_SOURCE_DIR}/tests/player_sdl/xvfb.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
add_dependencies(bench_player movraplay movra-encode movra_demo_clip)
target_compile_definitions(bench_player PRIVATE MOVRA_PLAYER_EXE="$<TARGET_FILE:movraplay>"
  MOVRA_ENCODE_EXE="$<TARGET_FILE:movra-encode>" MOVRA_DEMO_CLIP="${CMAKE_BINARY_DIR}/samples/demo.mvr")
