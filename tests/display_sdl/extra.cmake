# The display layer on real SDL windows in an X server the test starts.
target_link_libraries(movra_tests_${name} PRIVATE movra_display)
