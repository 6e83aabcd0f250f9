# The mixer lives in the sdl backend's library.
target_link_libraries(bench_sound_output PRIVATE movra_platform)
