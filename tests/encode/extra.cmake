# The writer's tests link the writer and the true-colour quantizer.
target_link_libraries(movra_tests_${name} PRIVATE movra_encode)
if(TARGET movra_quantize)
  target_link_libraries(movra_tests_${name} PRIVATE movra_quantize)
  target_compile_definitions(movra_tests_${name} PRIVATE MOVRA_HAVE_QUANTIZE=1)
endif()
