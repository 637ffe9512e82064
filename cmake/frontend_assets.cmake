# The front end built into the executable. With ui/package.json the page is built by npm
# into ui/dist; without it a small placeholder page is embedded. Every file is compressed
# with Brotli into a generated table that qlm_core links (src/shell/assets.hpp).
set(QLM_UI_DIR "${CMAKE_SOURCE_DIR}/ui" CACHE PATH "Front-end sources, built with npm when package.json exists")
# Globbed with CONFIGURE_DEPENDS so that a ui/ folder appearing later reconfigures the build.
file(GLOB QLM_UI_PACKAGE CONFIGURE_DEPENDS "${QLM_UI_DIR}/package.json")

add_executable(qlm_embed_assets tools/embed_assets.cpp)
target_compile_options(qlm_embed_assets PRIVATE ${QLM_WARNINGS})
target_link_libraries(qlm_embed_assets PRIVATE PkgConfig::BROTLI)

set(QLM_ASSET_TABLE "${CMAKE_BINARY_DIR}/generated/asset_table.cpp")

if(QLM_UI_PACKAGE)
  find_program(QLM_NPM npm REQUIRED)
  file(GLOB_RECURSE QLM_UI_SOURCES CONFIGURE_DEPENDS "${QLM_UI_DIR}/src/*" "${QLM_UI_DIR}/public/*")
  file(GLOB QLM_UI_CONFIG CONFIGURE_DEPENDS "${QLM_UI_DIR}/*.json" "${QLM_UI_DIR}/*.ts" "${QLM_UI_DIR}/index.html"
       "${QLM_UI_DIR}/.npmrc")
  set(QLM_ASSET_DIR "${QLM_UI_DIR}/dist")
  add_custom_command(
    OUTPUT "${QLM_UI_DIR}/dist/index.html"
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QLM_UI_DIR} -DNPM=${QLM_NPM} -P ${CMAKE_SOURCE_DIR}/cmake/build_frontend.cmake
    DEPENDS ${QLM_UI_CONFIG} ${QLM_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/build_frontend.cmake
    COMMENT "Building the front end with npm"
    VERBATIM)
  set(QLM_ASSET_DEPS "${QLM_UI_DIR}/dist/index.html")
else()
  set(QLM_ASSET_DIR "${CMAKE_SOURCE_DIR}/src/shell/placeholder")
  file(GLOB_RECURSE QLM_ASSET_DEPS CONFIGURE_DEPENDS "${QLM_ASSET_DIR}/*")
endif()

add_custom_command(
  OUTPUT "${QLM_ASSET_TABLE}"
  COMMAND qlm_embed_assets "${QLM_ASSET_DIR}" "${QLM_ASSET_TABLE}"
  DEPENDS qlm_embed_assets ${QLM_ASSET_DEPS}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(qlm_core PRIVATE "${QLM_ASSET_TABLE}")
