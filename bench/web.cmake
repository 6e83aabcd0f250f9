# The photographic clip is made by the project's encoder; the browser's
# figure comes from the web build (preset `web`) in headless Chromium.
target_link_libraries(bench_web PRIVATE movra_writer)
target_compile_definitions(bench_web PRIVATE MOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           MOVRA_WEB_BUILD_DIR="${CMAKE_SOURCE_DIR}/build/web/web")
