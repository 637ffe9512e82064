# The generator of the command table and the page's command list (tools/generate_commands.py).
add_test(NAME tools_generate_commands
  COMMAND "${Python3_EXECUTABLE}" -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/tools -p "*_test.py")
