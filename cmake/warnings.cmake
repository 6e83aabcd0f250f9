function(movra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                         $<$<BOOL:${MOVRA_WERROR}>:-Werror>)
endfunction()
