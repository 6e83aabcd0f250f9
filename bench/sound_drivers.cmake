# The sound-driver benchmark plays through the headless backend.
target_link_libraries(bench_sound_drivers PRIVATE movra_platform)
