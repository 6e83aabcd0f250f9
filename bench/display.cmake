# The display benchmark presents through the display layer on the headless backend.
target_link_libraries(bench_display PRIVATE movra_display)
