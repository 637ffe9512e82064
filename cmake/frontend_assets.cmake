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

# The page's icons and the window's, drawn from the brand mark: the mark itself as
# /favicon.svg and a 32 x 32 RGBA PNG of it rendered by librsvg as /favicon-32.png.
find_program(QLM_RSVG_CONVERT rsvg-convert REQUIRED)
set(QLM_BRAND_MARK "${CMAKE_SOURCE_DIR}/packaging/com.tarnholt.quillmere.svg")
set(QLM_ICON_DIR "${CMAKE_BINARY_DIR}/generated/icons")
add_custom_command(
  OUTPUT "${QLM_ICON_DIR}/favicon.svg" "${QLM_ICON_DIR}/favicon-32.png"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QLM_ICON_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy "${QLM_BRAND_MARK}" "${QLM_ICON_DIR}/favicon.svg"
  COMMAND ${QLM_RSVG_CONVERT} --width 32 --height 32 --format png --output "${QLM_ICON_DIR}/favicon-32.png"
          "${QLM_BRAND_MARK}"
  DEPENDS "${QLM_BRAND_MARK}"
  COMMENT "Drawing the icons from the brand mark"
  VERBATIM)

add_custom_command(
  OUTPUT "${QLM_ASSET_TABLE}"
  COMMAND qlm_embed_assets "${QLM_ASSET_DIR}" "${QLM_ASSET_TABLE}" "${QLM_ICON_DIR}"
  DEPENDS qlm_embed_assets ${QLM_ASSET_DEPS} "${QLM_ICON_DIR}/favicon.svg" "${QLM_ICON_DIR}/favicon-32.png"
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(qlm_core PRIVATE "${QLM_ASSET_TABLE}")
