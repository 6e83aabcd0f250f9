# The CLI tests run the built tools; their paths come in as definitions.
add_dependencies(movra_tests_tools movra-info movra-extract)
target_compile_definitions(movra_tests_tools PRIVATE
  MOVRA_INFO_EXE="$<TARGET_FILE:movra-info>"
  MOVRA_EXTRACT_EXE="$<TARGET_FILE:movra-extract>")
pkg_check_modules(MOVRA_TESTS_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(movra_tests_tools PRIVATE PkgConfig::PNG PkgConfig::MOVRA_TESTS_SNDFILE)
