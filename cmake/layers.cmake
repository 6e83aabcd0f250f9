# One object library per library folder of src/, and an include check that
# keeps the dependencies running one way.
#
# movra_layer(NAME [LOWER...] [FOLDER dir] [SOURCES file...] [EXCLUDE file...])
# makes the object library movra_NAME_objs from src/<dir>/*.cpp (dir defaults to
# NAME), or from SOURCES alone, less EXCLUDE. LOWER names the layers it
# builds on. Its files (and the headers of its folder) may include the
# public headers, their own folder and the folders of the layers below it,
# directly or through other layers; including any other folder of src/
# fails the build before the layer compiles.

set(MOVRA_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

function(movra_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;EXCLUDE")
  set(folder ${name})
  if(arg_FOLDER)
    set(folder ${arg_FOLDER})
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder})
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
    set(headers)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  endif()
  foreach(f ${arg_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()

  # The folders this layer may include: its own and those of every layer
  # below it.
  set(allowed ${folder})
  foreach(lower ${arg_UNPARSED_ARGUMENTS})
    if(NOT DEFINED MOVRA_LAYER_FOLDERS_${lower})
      message(FATAL_ERROR "movra_layer(${name}): layer ${lower} is not defined yet")
    endif()
    list(APPEND allowed ${MOVRA_LAYER_FOLDERS_${lower}})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(MOVRA_LAYER_FOLDERS_${name} ${allowed} PARENT_SCOPE)

  add_library(movra_${name}_objs OBJECT ${sources})
  target_include_directories(movra_${name}_objs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  movra_warnings(movra_${name}_objs)
  target_compile_options(movra_${name}_objs PRIVATE -fvisibility=hidden)

  set(checked ${sources} ${headers})
  string(REPLACE ";" "|" checked_arg "${checked}")
  string(REPLACE ";" "|" allowed_arg "${allowed}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DLAYER=${name} "-DFILES=${checked_arg}" "-DALLOWED=${allowed_arg}"
                             -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/src -DSTAMP=${stamp} -P ${MOVRA_LAYER_CHECK}
                     DEPENDS ${checked} ${MOVRA_LAYER_CHECK}
                     COMMENT "Checking the includes of layer ${name}" VERBATIM)
  add_custom_target(movra_${name}_includes DEPENDS ${stamp})
  add_dependencies(movra_${name}_objs movra_${name}_includes)
endfunction()
