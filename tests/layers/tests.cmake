# The include check of the library layers (cmake/check_includes.cmake) on a
# small tree: a sound layer that may include sound and platform.
set(_layers_src ${CMAKE_CURRENT_LIST_DIR}/src)
# name | file | what the check must print (nothing: it must pass)
set(_layer_cases
    "SourceIncludingALayerAboveFails|sound/driver.cpp|sound/driver.cpp: includes \"stream/reader.h\""
    "HeaderIncludingALayerAboveFails|sound/ring.h|sound/ring.h: includes \"stream/reader.h\""
    "OwnAndLowerLayersPass|sound/table.cpp|")
foreach(c ${_layer_cases})
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 name)
  list(GET c 1 file)
  list(GET c 2 expected)
  add_test(NAME Layers.${name}
           COMMAND ${CMAKE_COMMAND} -DLAYER=sound -DFILES=${_layers_src}/${file} "-DALLOWED=sound|platform"
                   -DSRC=${_layers_src} -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake)
  if(expected STREQUAL "")
    set_tests_properties(Layers.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "includes")
  else()
    set_tests_properties(Layers.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  endif()
endforeach()
