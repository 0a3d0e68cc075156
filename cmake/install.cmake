# What `cmake --install` puts where, in the places GNUInstallDirs names: the programs (the board
# with its chime player, and the service), the board's desktop entry, icons and AppStream metainfo, both manual pages, the service's systemd
# unit with its price source file (etc/default) and the documentation. Included from the top level once every target exists, so these
# rules name the program targets, not the folders that build them. Tests, benchmarks and build
# tools install nothing. Components: `board` and `service` (debian/ splits by path instead).
include(GNUInstallDirs)

option(ZENTRAVO_MAN_PAGES "Generate the manual pages (zentravo-service(1) with help2man)" ON)
# Relative to the install prefix unless absolute; Debian packaging gives /lib/systemd/system.
set(ZENTRAVO_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE STRING "Where the service's systemd unit is installed")

# The board's desktop id: the name of its desktop entry, its icon and its AppStream component.
set(ZENTRAVO_APP_ID "com.zentravo.Board")

set(_generated ${PROJECT_BINARY_DIR}/install)
set(_man1 ${CMAKE_INSTALL_MANDIR}/man1)
set(_service_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zentravo-service)
if(IS_ABSOLUTE "${ZENTRAVO_SYSTEMD_UNIT_DIR}")
  set(ZENTRAVO_SYSTEMD_UNIT_FULL_DIR "${ZENTRAVO_SYSTEMD_UNIT_DIR}")
else()
  set(ZENTRAVO_SYSTEMD_UNIT_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${ZENTRAVO_SYSTEMD_UNIT_DIR}")
endif()
if(ZENTRAVO_MAN_PAGES)
  find_program(HELP2MAN_EXECUTABLE help2man REQUIRED)
endif()

if(TARGET zentravo)
  install(TARGETS zentravo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
  # The chime's player is the board's helper, not a command of its own.
  install(TARGETS zentravo-chime RUNTIME DESTINATION ${ZENTRAVO_CHIME_DIR} COMPONENT board)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/${ZENTRAVO_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT board)

  # The icons in the hicolor theme under the desktop id: every rendered size that resources/
  # holds (make_icons.sh makes them), and the SVG they are rendered from.
  set(_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  file(GLOB _icons ${PROJECT_SOURCE_DIR}/resources/icon_*.png)
  foreach(_icon IN LISTS _icons)
    string(REGEX REPLACE ".*/icon_([0-9]+)\\.png$" "\\1" _size "${_icon}")
    install(FILES ${_icon} DESTINATION ${_hicolor}/${_size}x${_size}/apps
            RENAME ${ZENTRAVO_APP_ID}.png COMPONENT board)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icon.svg DESTINATION ${_hicolor}/scalable/apps
          RENAME ${ZENTRAVO_APP_ID}.svg COMPONENT board)

  configure_file(${PROJECT_SOURCE_DIR}/resources/${ZENTRAVO_APP_ID}.metainfo.xml.in
                 ${_generated}/${ZENTRAVO_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${_generated}/${ZENTRAVO_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT board)

  if(ZENTRAVO_MAN_PAGES)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/zentravo.1.in ${_generated}/zentravo.1 @ONLY)
    install(FILES ${_generated}/zentravo.1 DESTINATION ${_man1} COMPONENT board)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT board)
endif()

if(TARGET zentravo-service)
  install(TARGETS zentravo-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
  # The FIX 4.4 data dictionary the FIX price source reads unless its settings name another.
  install(FILES ${PROJECT_SOURCE_DIR}/src/service/fix/FIX44-quotes.xml
          DESTINATION ${ZENTRAVO_FIX_DICTIONARY_DIR} COMPONENT service)

  # The unit of deploy/, starting the installed program with the installed source file.
  set(_unit_source ${PROJECT_SOURCE_DIR}/deploy/zentravo-service.service)
  set(_source_file ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/zentravo-service)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_unit_source})
  file(READ ${_unit_source} _unit)
  set(_exec "(\nExecStart=)[^ \n]*/zentravo-service( |\n)")
  if(NOT _unit MATCHES "${_exec}")
    message(FATAL_ERROR "${_unit_source}: no ExecStart= line that starts .../zentravo-service")
  endif()
  string(REGEX REPLACE "${_exec}" "\\1${CMAKE_INSTALL_FULL_BINDIR}/zentravo-service\\2" _unit
         "${_unit}")
  set(_environment "(\nEnvironmentFile=)[^\n]*/zentravo-service\n")
  if(NOT _unit MATCHES "${_environment}")
    message(FATAL_ERROR "${_unit_source}: no EnvironmentFile= line naming .../zentravo-service")
  endif()
  string(REGEX REPLACE "${_environment}" "\\1${_source_file}\n" _unit "${_unit}")
  # The calendar file, where this install puts it.
  set(_calendar_file ${CMAKE_INSTALL_FULL_SYSCONFDIR}/zentravo/calendar.conf)
  set(_credential "(\nLoadCredential=calendar.conf:)[^\n]*\n")
  if(NOT _unit MATCHES "${_credential}")
    message(FATAL_ERROR "${_unit_source}: no LoadCredential= line for calendar.conf")
  endif()
  string(REGEX REPLACE "${_credential}" "\\1${_calendar_file}\n" _unit "${_unit}")
  file(CONFIGURE OUTPUT ${_generated}/zentravo-service.service CONTENT "${_unit}")
  install(FILES ${_generated}/zentravo-service.service DESTINATION ${ZENTRAVO_SYSTEMD_UNIT_DIR}
          COMPONENT service)
  # The price source, an explicit setting of every deployment (the Debian package keeps it as
  # a conffile, as it does everything in /etc).
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/zentravo-service.default
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME zentravo-service
          COMPONENT service)
  # The trading calendar the unit hands to the service: amended by the operator, kept on
  # upgrades like the source file.
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/zentravo-calendar.conf
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/zentravo RENAME calendar.conf
          COMPONENT service)

  if(ZENTRAVO_MAN_PAGES)
    # The options come from the program's own --help, so the page follows them; the rest
    # (files, signals, exit status) from the include file.
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/zentravo-service.h2m.in
                   ${_generated}/zentravo-service.h2m @ONLY)
    add_custom_command(
        OUTPUT ${_generated}/zentravo-service.1
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_EXECUTABLE}
                -DPROGRAM=$<TARGET_FILE:zentravo-service> -DVERSION=${PROJECT_VERSION}
                -DINCLUDE=${_generated}/zentravo-service.h2m
                -DOUTPUT=${_generated}/zentravo-service.1
                -P ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
        DEPENDS zentravo-service ${_generated}/zentravo-service.h2m
                ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
        COMMENT "Writing the manual page zentravo-service(1) from its --help"
        VERBATIM)
    add_custom_target(zentravo-service-man ALL DEPENDS ${_generated}/zentravo-service.1)
    install(FILES ${_generated}/zentravo-service.1 DESTINATION ${_man1} COMPONENT service)
  endif()

  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${_service_docdir}
          COMPONENT service)
  file(GLOB _docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  install(FILES ${_docs} DESTINATION ${_service_docdir} COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/nginx/zentravo-cache.conf
          DESTINATION ${_service_docdir}/examples/nginx COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus/zentravo.rules.yml
          DESTINATION ${_service_docdir}/examples/prometheus COMPONENT service)
endif()
