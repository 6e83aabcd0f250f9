# The sdl backend's smoke test runs on SDL's dummy video and audio drivers;
# with SDL's headers it also feeds SDL events through the translation.
target_link_libraries(movra_tests_${name} PRIVATE movra_platform)
pkg_check_modules(MOVRA_TESTS_SDL2 IMPORTED_TARGET sdl2)
if(MOVRA_TESTS_SDL2_FOUND)
  target_link_libraries(movra_tests_${name} PRIVATE PkgConfig::MOVRA_TESTS_SDL2)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_HAVE_SDL=1)
endif()
