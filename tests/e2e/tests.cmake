# The desktop window under Xvfb, driven by WebKitWebDriver; skipped (exit 77) when Xvfb or
# the driver is not installed. The screenshot lands in the build folder's window-smoke/.
add_test(NAME window_smoke
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/window_smoke.sh $<TARGET_FILE:quillmere> ${CMAKE_BINARY_DIR}/window-smoke)
set_tests_properties(window_smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
