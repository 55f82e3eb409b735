# Run by cmake --install (and by CPack, which installs under /usr): the
# systemd units of listgate pull and of lst2grp's gathering, into
# PREFIX/lib/systemd/system, each service naming this installation's program.
# Installed, not enabled: systemctl enable --now listgate-pull.timer starts
# the pulls, systemctl enable --now lst2grp-gather.timer the posts of what
# "Gather" set aside and no waiter posts.
foreach(unit listgate-pull.service listgate-pull.timer lst2grp-gather.service lst2grp-gather.timer)
  file(READ "${LISTGATE_SOURCE_DIR}/contrib/${unit}" text)
  foreach(program listgate lst2grp)
    string(REPLACE "/usr/bin/${program}" "${CMAKE_INSTALL_PREFIX}/bin/${program}" text "${text}")
  endforeach()
  file(WRITE "${LISTGATE_BINARY_DIR}/units/${unit}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${LISTGATE_BINARY_DIR}/units/${unit}")
endforeach()
