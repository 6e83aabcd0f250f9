# The seek benchmark makes its clip with the project's encoder.
target_link_libraries(bench_seek PRIVATE movra_writer)
