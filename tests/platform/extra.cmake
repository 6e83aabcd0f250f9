# The parts of the platform layer both backends share.
target_link_libraries(movra_tests_${name} PRIVATE movra_platform_common)
