# The conformance test drives the tools' decode loop and replays the kept
# fuzz inputs through the fuzz target's harness.
target_link_libraries(movra_tests_conformance PRIVATE movra_tools_common)
target_sources(movra_tests_conformance PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/fuzz_input.cpp)
target_include_directories(movra_tests_conformance PRIVATE ${CMAKE_SOURCE_DIR})
