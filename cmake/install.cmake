# What `cmake --install` (and `make install`) puts under the prefix:
#   bin/vindara
#   share/vindara/locales/<layer>/*.strings   found from bin/../share by the agent
#   share/icons/hicolor/<size>/apps/...       the desktop's icon theme
#   share/applications/dev.tormel.vindara.desktop
#   share/metainfo/dev.tormel.vindara.metainfo.xml
include(GNUInstallDirs)

install(TARGETS vindara RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The agent looks for its tables at <executable>/../share/vindara/locales, so
# the data must sit in share/ beside bin/ whatever the prefix is.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/locales/
  DESTINATION share/vindara/locales
  FILES_MATCHING PATTERN "*.strings")

# hicolor's index.theme belongs to the theme's own package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor
  DESTINATION share/icons
  PATTERN index.theme EXCLUDE)

# KWin hands its screenshot interface only to a program whose installed entry
# names it and whose Exec is that program's absolute path; a bare name never
# matches. The autostart entry the agent writes has the same fields.
set(VINDARA_INSTALLED_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}/vindara)
configure_file(${PROJECT_SOURCE_DIR}/data/dev.tormel.vindara.desktop.in
  ${PROJECT_BINARY_DIR}/dev.tormel.vindara.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dev.tormel.vindara.desktop
  DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/dev.tormel.vindara.metainfo.xml
  DESTINATION share/metainfo)

# A live install (no DESTDIR) refreshes the desktop's caches when the tools
# are there; a staged one leaves that to the package manager.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(VINDARA_ICON_CACHE gtk4-update-icon-cache gtk-update-icon-cache)
    if(VINDARA_ICON_CACHE AND EXISTS "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/index.theme")
      execute_process(COMMAND ${VINDARA_ICON_CACHE} -q -t -f "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
    endif()
    find_program(VINDARA_DESKTOP_DATABASE update-desktop-database)
    if(VINDARA_DESKTOP_DATABASE)
      execute_process(COMMAND ${VINDARA_DESKTOP_DATABASE} -q "${CMAKE_INSTALL_PREFIX}/share/applications")
    endif()
  endif()
]])
