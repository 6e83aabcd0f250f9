# The display layer on the headless backend.
target_link_libraries(movra_tests_${name} PRIVATE movra_display)
