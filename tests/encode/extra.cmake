# The writer's tests link the writer and the true-colour quantizer.
target_link_libraries(movra_tests_${name} PRIVATE movra_writer)
if(TARGET movra_quantize)
  target_link_libraries(movra_tests_${name} PRIVATE movra_quantize)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_HAVE_QUANTIZE=1)
endif()
# The command-line tests run the built encoder and write their own inputs.
if(TARGET movra-encode)
  add_dependencies(movra_tests_${name} movra-encode)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_ENCODE_TOOL="$<TARGET_FILE:movra-encode>")
  find_package(GIF REQUIRED)
  find_package(ZLIB REQUIRED)
  target_link_libraries(movra_tests_${name} PRIVATE PkgConfig::PNG GIF::GIF ZLIB::ZLIB)
endif()
# The library's own sound decoding, for checking the writer's audio chunks.
if(TARGET movra_tools_common)
  target_link_libraries(movra_tests_${name} PRIVATE movra_tools_common)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_HAVE_TOOLS_COMMON=1)
endif()
# The encoder's progress line and pace, checked on recorded times.
if(TARGET movra_encode_progress)
  target_link_libraries(movra_tests_${name} PRIVATE movra_encode_progress)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_HAVE_PROGRESS=1)
endif()
# A clip made by the encoder, looped by the player on the headless backend.
if(TARGET movra-encode)
  add_dependencies(movra_tests_${name} movraplay)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_PLAYER_EXE="$<TARGET_FILE:movraplay>")
endif()
