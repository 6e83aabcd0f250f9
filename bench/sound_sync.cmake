# Runs the player against a PulseAudio daemon and an X server of its own,
# with the sound-server tests' helpers.
find_package(X11)
pkg_check_modules(MOVRA_BENCH_PULSE_SIMPLE IMPORTED_TARGET libpulse-simple)
if(MOVRA_BENCH_PULSE_SIMPLE_FOUND AND X11_FOUND)
  target_sources(bench_sound_sync PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound_drivers/pulse/sound_server.cpp
                 ${CMAKE_SOURCE_DIR}/tests/sound_drivers/pulse/clips.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(bench_sound_sync PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound_drivers)
  target_link_libraries(bench_sound_sync PRIVATE movra_writer PkgConfig::MOVRA_BENCH_PULSE_SIMPLE X11::X11)
  add_dependencies(bench_sound_sync movraplay)
  target_compile_definitions(bench_sound_sync PRIVATE MOVRA_PLAYER_EXE="$<TARGET_FILE:movraplay>")
else()
  set_target_properties(bench_sound_sync PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
