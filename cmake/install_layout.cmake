# One layout for the build tree and an installation: the program in bin/, its private files
# (the window module, the voice-engine server with its package, the normalisation script) in
# lib/quillmere/, which the program finds from its own executable (util/tools.hpp). "lib" is
# written out, not taken from GNUInstallDirs: a multiarch library folder would break that rule.
set(QLM_PRIVATE_SCRIPTS chatterbox_server.py normalize_text.py name_database_extended.json)
# The server's modules (chatterbox_server.py imports them from the folder beside it); a new
# module is picked up at the next build.
set(QLM_ENGINE_PACKAGE qlm_voice_engine)
file(GLOB QLM_ENGINE_MODULES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/sidecar
  ${CMAKE_SOURCE_DIR}/sidecar/${QLM_ENGINE_PACKAGE}/*.py)
set(QLM_PRIVATE_SCRIPT_COPIES)
set(QLM_ENGINE_MODULE_COPIES)
foreach(name ${QLM_PRIVATE_SCRIPTS} ${QLM_ENGINE_MODULES})
  set(copy ${QLM_PRIVATE_BUILD_DIR}/${name})
  get_filename_component(copy_dir ${copy} DIRECTORY)
  # A rule per file, so an edit to the source copies it again on the next build.
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${copy_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/sidecar/${name} ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/sidecar/${name}
    COMMENT "Copying ${name} to lib/quillmere"
    VERBATIM)
  if(name IN_LIST QLM_ENGINE_MODULES)
    list(APPEND QLM_ENGINE_MODULE_COPIES ${copy})
  else()
    list(APPEND QLM_PRIVATE_SCRIPT_COPIES ${copy})
  endif()
endforeach()
add_custom_target(qlm_private_scripts ALL DEPENDS ${QLM_PRIVATE_SCRIPT_COPIES} ${QLM_ENGINE_MODULE_COPIES})
add_dependencies(quillmere qlm_private_scripts)

set(QLM_APP_ID com.tarnholt.quillmere)
install(TARGETS quillmere RUNTIME DESTINATION bin)
install(TARGETS qlm_window LIBRARY DESTINATION lib/quillmere)
install(FILES ${QLM_PRIVATE_SCRIPT_COPIES} DESTINATION lib/quillmere)
install(FILES ${QLM_ENGINE_MODULE_COPIES} DESTINATION lib/quillmere/${QLM_ENGINE_PACKAGE})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QLM_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${QLM_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
