function(movra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                         $<$<BOOL:${MOVRA_WERROR}>:-Werror>)
  # GCC 12 at -O3 reports false -Wrestrict / -Wstringop-overflow warnings
  # inside std::string (GCC bug 105329 and its relatives).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict -Wno-stringop-overflow>)
  endif()
endfunction()
