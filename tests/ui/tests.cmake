# The page's unit and component tests (Vitest), its lint (ESLint with the React hooks
# rules) and its formatting (Prettier). Their packages come from ui/package-lock.json.
add_test(NAME ui_npm_ci COMMAND sh -c "[ -d node_modules ] || npm ci --no-audit --no-fund"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_npm_ci PROPERTIES FIXTURES_SETUP ui_deps)
add_test(NAME ui_vitest COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/ui test)
set_tests_properties(ui_vitest PROPERTIES FIXTURES_REQUIRED ui_deps)
add_test(NAME ui_lint COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/ui run lint)
set_tests_properties(ui_lint PROPERTIES FIXTURES_REQUIRED ui_deps)
add_test(NAME ui_format COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/ui run format:check)
set_tests_properties(ui_format PROPERTIES FIXTURES_REQUIRED ui_deps)
# The page's typed command list (ui/src/commands.ts) is what src/app/commands.json declares.
add_test(NAME ui_command_list COMMAND "${Python3_EXECUTABLE}" ${CMAKE_SOURCE_DIR}/tools/generate_commands.py
  ${CMAKE_SOURCE_DIR}/src/app/commands.json --check-ts ${CMAKE_SOURCE_DIR}/ui/src/commands.ts)
