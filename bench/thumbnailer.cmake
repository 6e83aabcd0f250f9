# The thumbnailer runs as its own process; its photographic clip is made by
# the project's encoder.
target_link_libraries(bench_thumbnailer PRIVATE movra_writer)
add_dependencies(bench_thumbnailer movra-thumbnailer)
target_compile_definitions(bench_thumbnailer PRIVATE MOVRA_THUMBNAILER_EXE="$<TARGET_FILE:movra-thumbnailer>"
  MOVRA_DEMO_CLIP="${CMAKE_BINARY_DIR}/samples/demo.mvr")
