# Install rules and the packages.
#   make install PREFIX=/usr/local    (cmake --install build/release --prefix ...)
#   make package                      (a .deb built by CPack)
#   make windows                      (build/windows/qbtool-<version>-win64.zip, also by CPack)
include(GNUInstallDirs)

if(WIN32)
  # The zip holds everything at its top: qbtool.exe, its own README (Windows
  # first, nothing about building), the man page formatted as text (Windows has
  # no man) with a Windows section in front, the examples and the editor files.
  find_program(QBTOOL_GROFF groff REQUIRED)
  set(QBTOOL_MAN_TEXT ${CMAKE_BINARY_DIR}/qbtool.txt)
  add_custom_command(OUTPUT ${QBTOOL_MAN_TEXT}
                     COMMAND ${CMAKE_COMMAND} -DGROFF=${QBTOOL_GROFF} -DINPUT=${CMAKE_SOURCE_DIR}/man/qbtool.1
                             -DWINDOWS=${CMAKE_SOURCE_DIR}/man/windows.roff
                             -DOUTPUT=${QBTOOL_MAN_TEXT} -P ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
                     DEPENDS ${CMAKE_SOURCE_DIR}/man/qbtool.1 ${CMAKE_SOURCE_DIR}/man/windows.roff
                             ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
                     VERBATIM)
  add_custom_target(qbtool_man_text ALL DEPENDS ${QBTOOL_MAN_TEXT})
  install(TARGETS qbtool RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README.md ${QBTOOL_MAN_TEXT} DESTINATION .)
  # VS Code gets its extension as a .vsix: the grammar and the language client
  # with its npm packages, installed with "code --install-extension".
  set(QBTOOL_VSIX ${CMAKE_BINARY_DIR}/qbs-script.vsix)
  set(QBTOOL_VSCODE ${CMAKE_SOURCE_DIR}/editors/vscode)
  add_custom_command(OUTPUT ${QBTOOL_VSIX}
                     COMMAND bash ${QBTOOL_VSCODE}/make_vsix.sh ${QBTOOL_VSIX}
                     DEPENDS ${QBTOOL_VSCODE}/package.json ${QBTOOL_VSCODE}/package-lock.json
                             ${QBTOOL_VSCODE}/extension.js ${QBTOOL_VSCODE}/language-configuration.json
                             ${QBTOOL_VSCODE}/syntaxes/qbs.tmLanguage.json ${QBTOOL_VSCODE}/.vscodeignore
                     VERBATIM)
  add_custom_target(qbtool_vsix ALL DEPENDS ${QBTOOL_VSIX})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/editors DESTINATION . PATTERN "*.py" EXCLUDE PATTERN "vscode" EXCLUDE)
  install(FILES ${QBTOOL_VSIX} DESTINATION editors)
  # The tasks to copy into a mod folder's .vscode (not part of the extension).
  install(FILES ${QBTOOL_VSCODE}/tasks.json DESTINATION editors/vscode)
  # The grammar's JSON form, for editors that take that rather than the
  # property list (the .vsix holds it too, but packed).
  install(FILES ${CMAKE_SOURCE_DIR}/editors/vscode/syntaxes/qbs.tmLanguage.json DESTINATION editors/textmate)
  # The walkthrough starts from these.
  install(FILES ${CMAKE_SOURCE_DIR}/examples/example.qbs ${CMAKE_SOURCE_DIR}/examples/example.qbs_table.qbi
                ${CMAKE_SOURCE_DIR}/examples/test.qb ${CMAKE_SOURCE_DIR}/examples/test.qb_table.qbi
          DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME qbtool)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME qbtool-${PROJECT_VERSION}-win64)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

install(TARGETS qbtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/qbtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Vim looks in <datadir>/vim/vimfiles for system-wide syntax and ftdetect files
# (Debian's Vim does so for /usr; for another prefix add that directory to
# 'runtimepath').
install(FILES ${CMAKE_SOURCE_DIR}/editors/vim/syntax/qbs.vim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/syntax)
install(FILES ${CMAKE_SOURCE_DIR}/editors/vim/ftdetect/qbs.vim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/ftdetect)

# Editors that load extensions from the user's own directories get their files
# from here: the VS Code extension as a folder, the grammar for TextMate and
# Sublime Text as a property list.
set(QBTOOL_EDITOR_DIR ${CMAKE_INSTALL_DATADIR}/qbtool/editors)
# The folder has no npm packages: VS Code highlights with it, and the client
# (extension.js) stays idle. The .vsix (make vsix) has the client too.
install(FILES ${CMAKE_SOURCE_DIR}/editors/vscode/package.json
              ${CMAKE_SOURCE_DIR}/editors/vscode/language-configuration.json
              ${CMAKE_SOURCE_DIR}/editors/vscode/extension.js
              ${CMAKE_SOURCE_DIR}/editors/vscode/tasks.json
        DESTINATION ${QBTOOL_EDITOR_DIR}/vscode)
install(FILES ${CMAKE_SOURCE_DIR}/editors/vscode/syntaxes/qbs.tmLanguage.json
        DESTINATION ${QBTOOL_EDITOR_DIR}/vscode/syntaxes)
install(FILES ${CMAKE_SOURCE_DIR}/editors/textmate/QBScript.tmLanguage
        DESTINATION ${QBTOOL_EDITOR_DIR}/textmate)
install(FILES ${CMAKE_SOURCE_DIR}/editors/neovim/qbtool.lua DESTINATION ${QBTOOL_EDITOR_DIR}/neovim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qbtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Compiles THUG script text into QB files and decompiles QB files \
into script text, and builds and unpacks PRE archives. Comes with a manual page and syntax \
highlighting for Vim, VS Code and editors that read TextMate grammars.")
set(CPACK_PACKAGE_CONTACT "qbtool developers <qbtool@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Exact library versions when dpkg-dev is there to work them out.
find_program(QBTOOL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QBTOOL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "vim")
include(CPack)
