# The generator of the command table and the page's command list (tools/generate_commands.py).
add_test(NAME tools_generate_commands
  COMMAND "${Python3_EXECUTABLE}" -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/tools -p "generate_commands_test.py")
# The include rules of src/ (docs/include_rules.txt, checked by tools/check_includes.py): a
# file including a layer its own may not, an unknown folder and any include cycle between
# folders or files fail. The second test runs the check on small trees with one broken rule each.
add_test(NAME include_rules
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/check_includes.py
    --src ${CMAKE_SOURCE_DIR}/src --rules ${CMAKE_SOURCE_DIR}/docs/include_rules.txt)
add_test(NAME include_rules_check
  COMMAND /usr/bin/python3 -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/tools -p "check_includes_test.py")
# The map names only what exists (docs/ARCHITECTURE.md: its paths, its owners in the headers
# its rows name, and every other name it cites).
add_test(NAME map_names
  COMMAND /usr/bin/python3 -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/tools -p "map_names_test.py")
# The reader of the page's types and the answer check (tools/wire_types.py) on small cases.
add_test(NAME tools_wire_types
  COMMAND "${Python3_EXECUTABLE}" -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/tools -p "wire_types_test.py")
