# What `cmake --install build --prefix DIR` puts under DIR: the programs, the
# manual pages (man/CMakeLists.txt), the bash completion under each program's
# name, and in share/doc/ballplate/ the README, the architecture notes, the
# copyright, the changelog, the example folders and the lab's configuration;
# the service and timer that remake a lab's trend page every hour (installed
# disabled), the user they run as, the script they run and an example of
# their settings.
install(TARGETS ballmap platewatch ballplate-trend ballplate-history RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(program ballmap platewatch ballplate-trend ballplate-history)
  install(FILES completion/ballplate.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()

install(FILES README.md docs/ARCHITECTURE.md packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.txt" PATTERN "*.TXT")
# The lab's configuration, every key commented out.
install(FILES packaging/ballplate.toml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(FILES packaging/systemd/ballplate-trend.service packaging/systemd/ballplate-trend.timer
        DESTINATION lib/systemd/system)
install(FILES packaging/systemd/ballplate-trend.sysusers DESTINATION lib/sysusers.d
        RENAME ballplate-trend.conf)
install(PROGRAMS packaging/systemd/ballplate-trend-publish DESTINATION lib/ballplate)
install(FILES packaging/systemd/ballplate-trend.default DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The package's changelog, gzipped as Debian keeps it.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(BALLPLATE_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${BALLPLATE_CHANGELOG}
  COMMAND ${GZIP_EXECUTABLE} -9 --no-name --stdout ${PROJECT_SOURCE_DIR}/packaging/changelog
          > ${BALLPLATE_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Changelog")
add_custom_target(changelog ALL DEPENDS ${BALLPLATE_CHANGELOG})
install(FILES ${BALLPLATE_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
