# Every page-facing command's answer against the type its declaration names in
# ui/src/types.ts (tools/wire_types.py), on a small book taken through the studio with
# `quillmere invoke`; and the page's ChapterState union against the stored state texts.
add_test(NAME answer_types
  COMMAND "${Python3_EXECUTABLE}" -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/commands -p "answer_types_test.py")
set_tests_properties(answer_types PROPERTIES
  ENVIRONMENT "QLM_PROGRAM=$<TARGET_FILE:quillmere>"
  TIMEOUT 900)
