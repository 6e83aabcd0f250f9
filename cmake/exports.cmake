# Export lists of the shared libraries, read from their public headers: every
# function declared with MOVRA_API is exported, nothing else.
function(movra_export_map header map)
  file(READ ${header} text)
  string(REGEX MATCHALL "\nMOVRA_API[^(;]*[ *][A-Za-z_][A-Za-z0-9_]*\\(" decls "${text}")
  set(names "")
  foreach(d ${decls})
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" n "${d}")
    string(APPEND names "    ${n};\n")
  endforeach()
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n${names}  local:\n    *;\n};\n" @ONLY)
endfunction()

# Builds a shared library from object files that exports only the public C
# interface of header and needs nothing from other movra libraries.
function(movra_shared_library target header)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  movra_export_map(${header} ${map})
  add_library(${target} SHARED ${ARGN})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # Everything the library calls must be in it; sanitizer runtimes are the
  # exception, since clang leaves them to the executable.
  if(NOT MOVRA_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0 LINK_DEPENDS ${map})
endfunction()
