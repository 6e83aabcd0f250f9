# The decode benchmark makes its frames with the tests' bit-stream writer.
target_sources(bench_decode PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/bitstream_writer.cpp)
# Its photographic clip is made by the project's encoder.
target_link_libraries(bench_decode PRIVATE movra_writer)
