# Files are made with the writer, played through the tools' decode loop and
# compared with the slow reference reader and with pictures built here.
target_link_libraries(movra_tests_${name} PRIVATE movra_writer movra_tools_common)
target_sources(movra_tests_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/encode/reference_decoder.cpp)
target_include_directories(movra_tests_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/encode)
