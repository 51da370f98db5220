# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a fresh prefix and checks that a desktop user gets
# the program, the command-line tool, the help page, a valid desktop entry
# and an icon in the freedesktop layout, the manual pages, the shell
# completions, and AppStream metainfo that names the desktop entry.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

foreach(f
    bin/cloakbox
    bin/cloakbox-cli
    share/cloakbox/cloakbox.html
    share/applications/${APP_ID}.desktop
    share/metainfo/${APP_ID}.metainfo.xml
    share/icons/hicolor/48x48/apps/cloakbox.png
    share/icons/hicolor/256x256/apps/cloakbox.png
    share/man/man1/cloakbox.1.gz
    share/man/man1/cloakbox-cli.1.gz
    share/doc/cloakbox/copyright
    share/bash-completion/completions/cloakbox-cli
    share/zsh/vendor-completions/_cloakbox-cli)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/${APP_ID}.desktop
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()

file(STRINGS ${PREFIX}/share/applications/${APP_ID}.desktop entry)
if(NOT "${entry}" MATCHES "Exec=cloakbox" OR NOT "${entry}" MATCHES "Icon=cloakbox")
  message(FATAL_ERROR "the desktop entry does not start cloakbox with its icon: ${entry}")
endif()

# The metainfo's launchable is the installed desktop entry.
find_program(APPSTREAMCLI appstreamcli REQUIRED)
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "(^|\n) *[EW]: ")
  message(FATAL_ERROR "appstreamcli validate-tree: ${out}")
endif()

# The installed tool runs from its new place.
execute_process(COMMAND ${PREFIX}/bin/cloakbox-cli --help RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed cloakbox-cli --help failed (${rc})")
endif()
file(REMOVE_RECURSE ${PREFIX})
