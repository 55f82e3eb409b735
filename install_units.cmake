# Run by cmake --install (and by CPack, which installs under /usr): the
# systemd units of listgate pull, into PREFIX/lib/systemd/system, with the
# service naming this installation's listgate. Installed, not enabled:
# systemctl enable --now listgate-pull.timer starts the pulls.
foreach(unit listgate-pull.service listgate-pull.timer)
  file(READ "${LISTGATE_SOURCE_DIR}/contrib/${unit}" text)
  string(REPLACE "/usr/bin/listgate" "${CMAKE_INSTALL_PREFIX}/bin/listgate" text "${text}")
  file(WRITE "${LISTGATE_BINARY_DIR}/units/${unit}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${LISTGATE_BINARY_DIR}/units/${unit}")
endforeach()
