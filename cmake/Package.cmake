# A Debian package of what cmake/Install.cmake installs: `cpack -G DEB` in a build
# folder (scripts/package.sh makes one of a Release build). The package has no
# maintainer scripts: Debian's triggers update the desktop, icon, MIME and manual
# databases.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessavid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tessavid developers")
set(CPACK_PACKAGE_CONTACT "The Tessavid developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop video converter")
set(CPACK_PACKAGE_DESCRIPTION
  "Converts video and sound files for players, phones, discs and the web with output
profiles (MP4, H.264, H.265, WebM, AVI, MPEG-1/VCD, MPEG-2/DVD, sound only), one file
after another or several at once, in a window (tessavid) or on the command line
(tessavid-cli).")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from their ELF files; the media libraries are
# opened at run time through the LibAV links, so their runtime packages are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libavcodec59, libavformat59, libavutil57, libswscale6, libswresample4, libavfilter8")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
