# Builds the front end: `npm ci` when node_modules is missing, then `npm run build`
# (writes dist/index.html, dist/assets/index.js, dist/assets/index.css and the fonts).
#   cmake -DUI_DIR=... -DNPM=... -P build_frontend.cmake
if(NOT EXISTS "${UI_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
if(NOT EXISTS "${UI_DIR}/dist/index.html")
  message(FATAL_ERROR "the front-end build wrote no dist/index.html")
endif()
# The build may leave an unchanged page with its old time; the table must follow the sources.
file(TOUCH "${UI_DIR}/dist/index.html")
