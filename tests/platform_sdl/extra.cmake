# The sdl backend's smoke test runs on SDL's dummy video and audio drivers.
target_link_libraries(movra_tests_${name} PRIVATE movra_platform)
