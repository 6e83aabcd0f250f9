include(GNUInstallDirs)
# The link is built into the test from its source (the player links it the
# same way); the example front-end and the self-play builder run as programs.
target_sources(movra_tests_link PRIVATE ${CMAKE_SOURCE_DIR}/src/player/frontend_link.cpp)
add_dependencies(movra_tests_link movra-frontend)
target_compile_definitions(movra_tests_link PRIVATE
  MOVRA_FRONTEND_EXE="$<TARGET_FILE:movra-frontend>")
add_dependencies(movra_tests_link movra-selfplay)
target_compile_definitions(movra_tests_link PRIVATE
  MOVRA_SELFPLAY_EXE="$<TARGET_FILE:movra-selfplay>"
  MOVRA_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}")
# The player itself, for self-play and front-end runs end to end.
add_dependencies(movra_tests_link movraplay)
target_compile_definitions(movra_tests_link PRIVATE MOVRAPLAY_EXE="$<TARGET_FILE:movraplay>")
