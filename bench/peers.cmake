# The peers benchmark makes its clip with the encoder, its PNG files with
# the extraction tool's writer and its GIF with giflib, and decodes them
# with libpng and giflib.
find_package(GIF REQUIRED)
target_sources(bench_peers PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/bitstream_writer.cpp)
target_link_libraries(bench_peers PRIVATE movra_writer movra_tools_common PkgConfig::PNG GIF::GIF)
