# `make install` (cmake --install; PREFIX and DESTDIR as usual): the program
# where a Linux desktop looks for it.
#
#   <prefix>/lib/kestrel/        the program, the shared library it links
#                                (found beside it: the run path is $ORIGIN)
#                                and the privacy statement the start page opens
#   <prefix>/bin/kestrel         a link to the program
#   <prefix>/share/applications/kestrel.desktop
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/kestrel.png
#                                the window's icon (scripts/make-builtin-images
#                                --desktop-icons draws them)
#   <prefix>/share/man/man1/kestrel.1
include(GNUInstallDirs)

set(kestrel_program_dir "${CMAKE_INSTALL_LIBDIR}/kestrel")
# The build keeps its own run path (into the build folder); the installed
# program finds its library in its own folder, whatever the prefix.
set_target_properties(kestrel PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kestrel RUNTIME DESTINATION "${kestrel_program_dir}")
install(TARGETS tq_ez LIBRARY DESTINATION "${kestrel_program_dir}")
install(FILES docs/privacy.md DESTINATION "${kestrel_program_dir}")
# Relative, so that it holds under DESTDIR and after the tree is moved.
file(RELATIVE_PATH kestrel_link_target "/${CMAKE_INSTALL_BINDIR}" "/${kestrel_program_dir}/kestrel")
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrel\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  message(STATUS \"Installing: \${link} -> ${kestrel_link_target}\")
  file(CREATE_LINK \"${kestrel_link_target}\" \"\${link}\" SYMBOLIC)
")
install(FILES share/kestrel.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY share/icons/hicolor DESTINATION "${CMAKE_INSTALL_DATADIR}/icons" FILES_MATCHING PATTERN "*.png")
install(FILES share/kestrel.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The install checked: into a temporary DESTDIR, the files validated, the
# installed program run with the build folder out of its reach.
if(KESTREL_TESTS)
  add_test(NAME install_e2e
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/e2e/install_test.sh" "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(install_e2e PROPERTIES LABELS e2e TIMEOUT 600)
endif()
