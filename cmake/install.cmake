# Installing and packaging: `cmake --install build --prefix P` puts the
# magazine and the snapshot tool in P/bin, the issue (KEL0.DAT to KEL12.DAT)
# in P/share/kelmarith, the manual pages and the README; nothing else.
# `cpack` in the build folder makes the Debian package from the same rules
# plus the files Debian asks of every package (copyright, changelog, lintian
# notes), which are left out of a plain install.
include(GNUInstallDirs)

set(KEL_INSTALL_ISSUE_DIR ${CMAKE_INSTALL_DATADIR}/kelmarith)
# The program finds the installed issue relative to its own folder, so an
# installed tree works wherever it was put.
file(RELATIVE_PATH kel_issue_from_bin /kel/${CMAKE_INSTALL_BINDIR} /kel/${KEL_INSTALL_ISSUE_DIR})
target_compile_definitions(kel_magazine PRIVATE KEL_INSTALLED_ISSUE_DIR="${kel_issue_from_bin}")
# One version, the project's, for --version, the manual and the package.
target_compile_definitions(kelmarith PRIVATE KEL_VERSION="${PROJECT_VERSION}")
target_compile_definitions(kelmarith_shot PRIVATE KEL_VERSION="${PROJECT_VERSION}")

# --- the manual pages ---------------------------------------------------------
string(TIMESTAMP KEL_MANUAL_DATE "%Y-%m-%d" UTC)
set(kel_manuals)
foreach(page kelmarith kelmarith-shot kelmarith-web)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND gzip -9nkf ${page}.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    COMMENT "Compressing the manual page ${page}(1)"
    VERBATIM)
  list(APPEND kel_manuals ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(kel_manuals ALL DEPENDS ${kel_manuals})

# --- what a plain install holds -------------------------------------------------
install(TARGETS kelmarith kelmarith_shot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT magazine)
install(TARGETS kel_viewer RUNTIME DESTINATION ${KEL_INSTALL_ISSUE_DIR} COMPONENT magazine)
set(kel_issue_files)
foreach(n RANGE 1 12)
  list(APPEND kel_issue_files ${KEL_ISSUE_DIR}/KEL${n}.DAT)
endforeach()
install(FILES ${kel_issue_files} DESTINATION ${KEL_INSTALL_ISSUE_DIR} COMPONENT magazine)
install(FILES ${kel_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT magazine)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT magazine)

# --- what only the Debian package adds ------------------------------------------
set(CPACK_PACKAGE_CONTACT "KELMARITH Magazine editors <editors@kelmarith.example.org>")
# Debian's copyright file: the licence in its machine-readable form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kel_license)
string(REGEX REPLACE "\n\n" "\n.\n" kel_license_text "${kel_license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" kel_license_text "${kel_license_text}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: kelmarith\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 KELMARITH Magazine\n"
  "License: Expat\n"
  " ${kel_license_text}")
# The changes in Debian's changelog format, made from CHANGELOG.md: each
# "## VERSION" section an entry, its paragraphs and list items the entry's
# items; compressed as Debian keeps them.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DCHANGES=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=changelog
    "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}" -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
  COMMAND gzip -9nf changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
  VERBATIM)
add_custom_target(kel_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The issue folder holds the viewer, a program, by design (the magazine runs
# KEL0.DAT from the issue's folder), so it lives under share/ with its data.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kelmarith COMPONENT debian EXCLUDE_FROM_ALL)

# --- the Debian package ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmarith)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KELMARITH Magazine")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk magazine for the terminal: KELMARITH Magazine, issue nine")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Issue nine of KELMARITH Magazine, a disk magazine of the demo scene,\n"
  "presented in a terminal: articles in pull-down menus over text-art\n"
  "screens, a scrolling reader, full-screen pictures through the terminal's\n"
  "graphics (kitty, sixels or character cells) and looping tracker music.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the libraries the installed programs link, found by dpkg-shlibdeps,
# and the two the sound kit loads when the reader asks for sound (SDL, and
# ALSA to keep its messages off the screen), which no NEEDED entry names.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web room's event loop is a plugin libwebsockets loads itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libasound2 | libasound2t64, libwebsockets-evlib-ev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Both components in one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL magazine debian)
set(CPACK_DEBIAN_PACKAGE_NAME kelmarith)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
