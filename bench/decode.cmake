# The decode benchmark makes its frames with the tests' bit-stream writer.
target_sources(bench_decode PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/bitstream_writer.cpp)
