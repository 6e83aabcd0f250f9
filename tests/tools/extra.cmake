# The CLI tests run the built tools; their paths come in as definitions.
add_dependencies(movra_tests_tools movra-info movra-extract)
target_compile_definitions(movra_tests_tools PRIVATE
  MOVRA_INFO_EXE="$<TARGET_FILE:movra-info>"
  MOVRA_EXTRACT_EXE="$<TARGET_FILE:movra-extract>"
  MOVRA_VERSION_TEXT="${PROJECT_VERSION}")
foreach(_movra_tool encode demo selfplay)
  if(TARGET movra-${_movra_tool})
    string(TOUPPER ${_movra_tool} _movra_upper)
    add_dependencies(movra_tests_tools movra-${_movra_tool})
    target_compile_definitions(movra_tests_tools PRIVATE MOVRA_${_movra_upper}_EXE="$<TARGET_FILE:movra-${_movra_tool}>")
  endif()
endforeach()
pkg_check_modules(MOVRA_TESTS_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(movra_tests_tools PRIVATE PkgConfig::PNG PkgConfig::MOVRA_TESTS_SNDFILE)
# The player answers --version in the tools' form.
add_dependencies(movra_tests_tools movraplay)
target_compile_definitions(movra_tests_tools PRIVATE MOVRA_PLAYER_EXE="$<TARGET_FILE:movraplay>")
