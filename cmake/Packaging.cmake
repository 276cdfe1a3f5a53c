# Manual page, install layout and the Debian package.

include(GNUInstallDirs)

# The page and the change log are installed compressed, as Debian's policy and
# man-db expect. -n keeps the name and time stamp out of the archive, so rebuilds
# are identical.
find_program(TALLIMER_GZIP gzip REQUIRED)
function(tallimer_gzip source output comment)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${TALLIMER_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "${comment}"
    VERBATIM)
endfunction()
set(tallimer_man_gz ${PROJECT_BINARY_DIR}/doc/tallimer.1.gz)
tallimer_gzip(${PROJECT_SOURCE_DIR}/doc/tallimer.1 ${tallimer_man_gz} "Compressing the manual page")
set(tallimer_changelog_gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
tallimer_gzip(${PROJECT_SOURCE_DIR}/doc/changelog ${tallimer_changelog_gz}
              "Compressing the change log")
add_custom_target(tallimer_man ALL DEPENDS ${tallimer_man_gz} ${tallimer_changelog_gz})
install(FILES ${tallimer_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence terms and the change log, where Debian's policy puts them.
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${tallimer_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped install (cmake --install --strip, and the package) strips as
# Debian does: also the compilers' version strings and the notes section,
# which plain strip keeps.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tallimer\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallimer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillfen Software")
set(CPACK_PACKAGE_CONTACT "Tallimer maintainers <tallimer@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode reminder for monthly bills")
set(CPACK_PACKAGE_DESCRIPTION
    "Tallimer runs once, typically at login, reads the list of monthly bills\n\
in bills.txt in the current directory, announces each bill that has fallen\n\
due this month and is not yet paid with a short two-note alert, asks\n\
whether it will be paid today, and remembers the answer until the month\n\
changes. The list is plain text, prepared with any editor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package and CPack's scratch tree stay in the build directory, wherever cpack runs.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The same bytes from every build of one commit: the time stamps come from
# SOURCE_DATE_EPOCH (the last commit's time unless set), and the modes do not
# depend on the umask of the one who builds.
set(CPACK_TALLIMER_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageDate.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binary itself; the sound library is loaded only
# when an alert sounds, and utf8proc only to compose a name with a combining
# mark for the screen, so they are recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2, libutf8proc2")

include(CPack)
