# Platform backends, kept out of the decoding and blitter libraries so that
# these never depend on SDL.
add_library(movra_platform_common STATIC
  src/platform/common/app_icon.cpp
  src/platform/common/message_text.cpp
  src/platform/common/picture.cpp
  src/platform/common/realtime_timer.cpp
  src/platform/common/screen.cpp)
target_include_directories(movra_platform_common PUBLIC src)
target_link_libraries(movra_platform_common PUBLIC movra_static Threads::Threads)

add_library(movra_platform_headless STATIC
  src/platform/headless/audio.cpp
  src/platform/headless/backend.cpp
  src/platform/headless/messages.cpp
  src/platform/headless/recorder.cpp
  src/platform/headless/screen.cpp
  src/platform/headless/timers.cpp
  src/platform/headless/windows.cpp)
target_link_libraries(movra_platform_headless PUBLIC movra_platform_common)

# The dispatch library: ActiveBackend / StartBackend over the backends built.
add_library(movra_platform STATIC src/platform/dispatch/backend.cpp)
target_link_libraries(movra_platform PUBLIC movra_platform_headless)

pkg_check_modules(SDL2 IMPORTED_TARGET sdl2)
if(SDL2_FOUND)
  # The mixer resamples with libsamplerate; the sound server's output needs
  # only libpulse's headers (the library is loaded at run time).
  pkg_check_modules(MOVRA_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
  pkg_check_modules(MOVRA_LIBPULSE IMPORTED_TARGET libpulse)
  add_library(movra_platform_sdl STATIC
    src/platform/sdl/sdl_backend.cpp
    src/platform/sdl/sdl_desktop.cpp
    src/platform/sdl/sdl_events.cpp
    src/platform/sdl/sdl_keys.cpp
    src/platform/sdl/sdl_surface.cpp
    src/platform/sdl/sdl_windows.cpp
    src/platform/sdl/sdl_mouse.cpp
    src/platform/sdl/sdl_audio.cpp
    src/platform/common/mixer.cpp)
  target_link_libraries(movra_platform_sdl PUBLIC movra_platform_common PRIVATE PkgConfig::SDL2
                        PkgConfig::MOVRA_SAMPLERATE ${CMAKE_DL_LIBS})
  if(MOVRA_LIBPULSE_FOUND)
    target_sources(movra_platform_sdl PRIVATE src/platform/pulse/pulse_output.cpp)
    target_include_directories(movra_platform_sdl PRIVATE ${MOVRA_LIBPULSE_INCLUDE_DIRS})
    target_compile_definitions(movra_platform_sdl PRIVATE MOVRA_HAVE_PULSE=1)
  endif()
  target_link_libraries(movra_platform PUBLIC movra_platform_sdl)
  target_compile_definitions(movra_platform PRIVATE MOVRA_HAVE_SDL=1)
endif()

foreach(t movra_platform_common movra_platform_headless movra_platform movra_platform_sdl)
  if(TARGET ${t})
    movra_warnings(${t})
  endif()
endforeach()
