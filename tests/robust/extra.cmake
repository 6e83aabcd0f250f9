# The regression replay runs the fuzz targets' harnesses; the soak plays
# through the fuzz sound driver on the virtual clock.
target_sources(movra_tests_robust PRIVATE
  ${CMAKE_SOURCE_DIR}/fuzz/play_input.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/sound_driver.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/blit_input.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/round_trip_input.cpp)
target_include_directories(movra_tests_robust PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(movra_tests_robust PRIVATE movra_writer)
