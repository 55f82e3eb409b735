# Run by cmake --install (and by CPack, which installs under /usr): links in
# bin to the gateways in LISTGATE_PROGRAM_DIR, and beside each gateway a link
# under the name that it reads its configuration from, to that file in the
# configuration directory: /etc/listgate for the prefix /usr, PREFIX/etc/listgate
# otherwise. The directory is made; a configuration file is never written, so
# an installation neither replaces nor removes one.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(config_dir /etc/listgate)
else()
  set(config_dir "${CMAKE_INSTALL_PREFIX}/etc/listgate")
endif()
set(root "$ENV{DESTDIR}")
file(MAKE_DIRECTORY "${root}${config_dir}" "${root}${CMAKE_INSTALL_PREFIX}/bin")
foreach(gateway lst2grp grp2lst)
  set(program_link "${CMAKE_INSTALL_PREFIX}/bin/${gateway}")
  set(config_link "${CMAKE_INSTALL_PREFIX}/${LISTGATE_PROGRAM_DIR}/${gateway}.cfg")
  message(STATUS "Installing: ${root}${program_link} -> ../${LISTGATE_PROGRAM_DIR}/${gateway}")
  file(CREATE_LINK "../${LISTGATE_PROGRAM_DIR}/${gateway}" "${root}${program_link}" SYMBOLIC)
  message(STATUS "Installing: ${root}${config_link} -> ${config_dir}/${gateway}.cfg")
  file(CREATE_LINK "${config_dir}/${gateway}.cfg" "${root}${config_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${program_link}" "${config_link}")
endforeach()
