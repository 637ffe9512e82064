# The desktop window (GTK 3 + WebKitGTK 4.1) as a module among the private files, loaded
# only when a window is wanted: linking WebKit costs every process about a quarter of a
# second at start, which --serve, `invoke`, the tests and the benchmarks do not pay.
file(GLOB QLM_WINDOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/window/*.cpp)
add_library(qlm_window MODULE ${QLM_WINDOW_SOURCES})
set_target_properties(qlm_window PROPERTIES
  OUTPUT_NAME qlm_window
  LIBRARY_OUTPUT_DIRECTORY ${QLM_PRIVATE_BUILD_DIR}
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(qlm_window PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(qlm_window PRIVATE ${QLM_WARNINGS})
# Everything it uses of the core comes through WindowOptions; an undefined symbol is a
# build error here rather than a window that silently fails to load.
target_link_options(qlm_window PRIVATE -Wl,--no-undefined)
target_link_libraries(qlm_window PRIVATE PkgConfig::GTK PkgConfig::WEBKIT nlohmann_json::nlohmann_json
  spdlog::spdlog fmt::fmt)
add_dependencies(quillmere qlm_window)
