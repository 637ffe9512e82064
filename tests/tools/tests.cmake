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
# Numbers as text are written and read only by src/util/number_text (tools/check_number_text.py):
# no printf-family float conversion, strtod, std::to_string of a floating value, string stream
# or locale-aware format elsewhere in src/, and setlocale only in the window module. The second
# test runs the check on small trees, one locale-bound number each.
add_test(NAME number_text_owner
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/check_number_text.py --src ${CMAKE_SOURCE_DIR}/src)
add_test(NAME number_text_owner_check
  COMMAND /usr/bin/python3 -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/tools -p "check_number_text_test.py")
