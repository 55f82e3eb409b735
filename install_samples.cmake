# Run by cmake --install (and by CPack, which installs under /usr): the
# sample configurations, into DOCDIR/examples, with their command lines
# naming the helpers of this installation, so that a sample copied to the
# configuration directory posts and delivers through them. The samples name
# the package's, in /usr/libexec/listgate; make install puts them in
# PREFIX/libexec/listgate.
set(helpers "${CMAKE_INSTALL_PREFIX}/${LISTGATE_PROGRAM_DIR}/")
foreach(sample lst2grp.cfg grp2lst.cfg)
  file(READ "${LISTGATE_SOURCE_DIR}/examples/${sample}" text)
  string(REPLACE "/usr/libexec/listgate/" "${helpers}" text "${text}")
  file(WRITE "${LISTGATE_BINARY_DIR}/examples/${sample}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LISTGATE_DOC_DIR}/examples" TYPE FILE
       FILES "${LISTGATE_BINARY_DIR}/examples/${sample}")
endforeach()
