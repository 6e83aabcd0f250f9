# The Movra writer: a library below the encoder tool, the demo, the tests,
# benchmarks and fuzz targets. It needs nothing of the decoder.
add_library(movra_writer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/huffman.cpp ${CMAKE_CURRENT_LIST_DIR}/word_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette_coder.cpp ${CMAKE_CURRENT_LIST_DIR}/audio_coder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_coder.cpp ${CMAKE_CURRENT_LIST_DIR}/movie_encoder.cpp)
target_include_directories(movra_writer PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
movra_warnings(movra_writer)
