# The page's unit and component tests (Vitest). Their packages come from ui/package-lock.json.
add_test(NAME ui_npm_ci COMMAND sh -c "[ -d node_modules ] || npm ci --no-audit --no-fund"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_npm_ci PROPERTIES FIXTURES_SETUP ui_deps)
add_test(NAME ui_vitest COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/ui test)
set_tests_properties(ui_vitest PROPERTIES FIXTURES_REQUIRED ui_deps)
