# The command table the dispatcher uses (app/dispatcher.hpp: command_table), generated from
# the one declaration of the commands, src/app/commands.json. The page's typed list,
# ui/src/commands.ts, comes from the same declaration and is kept in the tree; the test
# ui_command_list fails when it no longer matches.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QLM_COMMANDS_DECLARATION "${CMAKE_SOURCE_DIR}/src/app/commands.json")
set(QLM_COMMANDS_GENERATOR "${CMAKE_SOURCE_DIR}/tools/generate_commands.py")
set(QLM_COMMAND_TABLE "${CMAKE_BINARY_DIR}/generated/app/command_table.cpp")
add_custom_command(
  OUTPUT "${QLM_COMMAND_TABLE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated/app"
  COMMAND "${Python3_EXECUTABLE}" "${QLM_COMMANDS_GENERATOR}" "${QLM_COMMANDS_DECLARATION}" --cpp "${QLM_COMMAND_TABLE}"
  DEPENDS "${QLM_COMMANDS_DECLARATION}" "${QLM_COMMANDS_GENERATOR}"
  COMMENT "Generating the command table from src/app/commands.json"
  VERBATIM)
target_sources(qlm_core PRIVATE "${QLM_COMMAND_TABLE}")
