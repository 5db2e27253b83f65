# The Debian package, built by CPack's DEB generator from the install rules
# (scripts/package.sh builds a Release tree and runs it). Library
# dependencies are computed by dpkg-shlibdeps from the binaries; what the
# app loads at run time by name is listed here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME praxilune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Praxilune maintainers <maintainers@users.noreply.c-seed-808a10a0.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "practise English sentences by typing them in a floating bar")
# The synopsis is the summary above; CPack indents these lines and writes
# the empty one as the paragraph separator.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Praxilune is a thin bar above all windows in which Chinese-speaking
learners of English practise whole sentences by typing them: copy,
dictation from a recording or the system voice, and cloze. Results are
kept locally and synchronised with an online learning service; custom
courses come from CSV files.

The package also holds a development learning service with demo content
(praxilune-demo).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://praxilune.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GStreamer's plug-ins are loaded by name when a recording plays (playbin,
# appsrc, typefind, audioconvert/resample from -base; mpg123, wavparse,
# audioparsers, autodetect from -good). The pages are Chinese: without a
# font with Chinese glyphs (installed without Recommends, on a desktop
# set up in English) every character is an empty box, so one of Debian's
# Chinese fonts is a dependency, Noto CJK first.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
# The system voice is praxilune-speak (libflite, found by dpkg-shlibdeps);
# espeak-ng speaks in its place where a flite voice is missing. Then the
# browser opener for the key page.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "espeak-ng, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
