# Read by cpack once per generator: the Debian package takes the /usr layout, every archive
# the unpack-and-run one.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL deb)
else()
  set(CPACK_COMPONENTS_ALL archive)
endif()
