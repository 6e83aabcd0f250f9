# The encoder benchmark writes the same frames as GIF and PNG to compare sizes.
find_package(GIF REQUIRED)
target_link_libraries(bench_${name} PRIVATE movra_writer PkgConfig::PNG GIF::GIF)
