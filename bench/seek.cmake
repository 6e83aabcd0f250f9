# The seek benchmark makes its clip with the project's encoder.
if(TARGET movra_writer)
  target_link_libraries(bench_seek PRIVATE movra_writer)
else()
  target_link_libraries(bench_seek PRIVATE movra_encode)
endif()
