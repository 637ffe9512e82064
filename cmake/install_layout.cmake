# One layout for the build tree and an installation: the program in bin/, its private files
# (the window module, the voice-engine server, the normalisation script) in lib/quillmere/,
# which the program finds from its own executable (util/tools.hpp). "lib" is written out,
# not taken from GNUInstallDirs: a multiarch library folder would break that rule.
set(QLM_PRIVATE_SCRIPTS chatterbox_server.py normalize_text.py name_database_extended.json)
set(QLM_PRIVATE_SCRIPT_COPIES)
foreach(name ${QLM_PRIVATE_SCRIPTS})
  set(copy ${QLM_PRIVATE_BUILD_DIR}/${name})
  # A rule per script, so an edit to the source copies it again on the next build.
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QLM_PRIVATE_BUILD_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/sidecar/${name} ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/sidecar/${name}
    COMMENT "Copying ${name} to lib/quillmere"
    VERBATIM)
  list(APPEND QLM_PRIVATE_SCRIPT_COPIES ${copy})
endforeach()
add_custom_target(qlm_private_scripts ALL DEPENDS ${QLM_PRIVATE_SCRIPT_COPIES})
add_dependencies(quillmere qlm_private_scripts)

set(QLM_APP_ID com.tarnholt.quillmere)
install(TARGETS quillmere RUNTIME DESTINATION bin)
install(TARGETS qlm_window LIBRARY DESTINATION lib/quillmere)
install(FILES ${QLM_PRIVATE_SCRIPT_COPIES} DESTINATION lib/quillmere)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QLM_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QLM_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
