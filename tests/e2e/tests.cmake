# The desktop window under Xvfb, driven by WebKitWebDriver; skipped (exit 77) when Xvfb or
# the driver is not installed. The screenshot lands in the build folder's window-smoke/.
add_test(NAME window_smoke
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/window_smoke.sh $<TARGET_FILE:quillmere> ${CMAKE_BINARY_DIR}/window-smoke)
set_tests_properties(window_smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

# The page in Debian's Chromium against `quillmere --serve`, driven by Playwright (no
# browser download: the tests use /usr/bin/chromium). Each test runs the program on a
# fresh data folder; the screenshots of the look test land in the build folder's
# e2e-screenshots/. The suite gets a keyring of its own (with-keyring, its outer session
# cleared): the stored key is one item per session, and other tests running at the same
# time set and remove it.
add_test(NAME e2e_npm_ci COMMAND sh -c "[ -d node_modules ] || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e_npm_ci PROPERTIES FIXTURES_SETUP e2e_deps)
add_test(NAME e2e_playwright COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-keyring npm test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e_playwright PROPERTIES FIXTURES_REQUIRED e2e_deps TIMEOUT 2400
  ENVIRONMENT "QLM_IN_KEYRING=;QLM_KEYRING_READY=;QLM_BINARY=$<TARGET_FILE:quillmere>;PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1;QLM_E2E_OUTPUT=${CMAKE_BINARY_DIR}/e2e-results;QLM_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/e2e-screenshots")
