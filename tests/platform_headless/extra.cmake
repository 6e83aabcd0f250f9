# The headless backend's tests link the platform dispatch library.
target_link_libraries(movra_tests_${name} PRIVATE movra_platform)
