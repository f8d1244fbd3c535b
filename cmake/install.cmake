# Installation and the Debian package.
#
# `cmake --install build --prefix P` puts the cooker in P/bin, its manual page
# in P/share/man/man1 and the README with the reference documents in
# P/share/doc/tavrole-cook. `cpack -G DEB` in the build folder packs the same
# files under /usr into tavrole-cook_VERSION_ARCH.deb, whose dependencies
# dpkg-shlibdeps (from dpkg-dev) reads off the libraries the cooker links, so
# `apt-get install ./tavrole-cook_*.deb` pulls in the Debian runtime packages
# of OpenEXR, libzip, cJSON, stb and the C++ runtime on a fresh machine.
#
# Only the cooker ships. The codec harness, the sample generators, the tests
# and the benchmarks are development tools that need the source tree's
# fixtures and conventions; they stay in the build folder.

include(GNUInstallDirs)

set(TAVROLE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrole-cook)

install(TARGETS tavrole-cook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES README.md DESTINATION ${TAVROLE_DOC_DIR})
install(FILES docs/commands.md docs/recipe.md docs/level-file.md docs/outputs.md
        DESTINATION ${TAVROLE_DOC_DIR}/docs)

# Debian installs manual pages compressed; man reads them either way. -n keeps
# the file name and time out of the header, so the package is reproducible.
set(TAVROLE_MAN_PAGE ${CMAKE_SOURCE_DIR}/docs/man/tavrole-cook.1)
set(TAVROLE_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/man/tavrole-cook.1.gz)
add_custom_command(OUTPUT ${TAVROLE_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND gzip -9 -n -c ${TAVROLE_MAN_PAGE} > ${TAVROLE_MAN_PAGE_GZ}
  DEPENDS ${TAVROLE_MAN_PAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(tavrole-cook-man ALL DEPENDS ${TAVROLE_MAN_PAGE_GZ})
install(FILES ${TAVROLE_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package.
set(TAVROLE_PACKAGE_MAINTAINER "TAVROLE maintainers <maintainers@users.noreply.c-seed-fe10bc10.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME tavrole-cook)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TAVROLE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TAVROLE level cooker: artists' source images to a game level's runtime assets")
set(CPACK_PACKAGE_DESCRIPTION
    "tavrole-cook turns 1024 x 1024 PNG material images into BC7 and BC5 DDS textures, HDR sky panoramas into BC6H cube maps with diffuse and specular lighting cubes, cooks whole levels from a JSON recipe and packages a level folder into a ZIP map archive.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME tavrole-cook)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVROLE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
