# The audio benchmark encodes its own chunks with the tests' audio writer.
target_sources(bench_audio PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/audio_writer.cpp)
