# What `cmake --install` puts where, and the Debian package CPack builds from
# the same rules (cpack -G DEB in the build folder).

include(GNUInstallDirs)

# The name the desktop entry, the icons and the AppStream data go by.
set(KORVEX_APP_ID com.halvorn.korvex.webchecker)
set(KORVEX_RELEASE_DATE 2026-12-22)
set(KORVEX_HOMEPAGE "https://korvex.example.org/" CACHE STRING
  "The project's homepage; it serves the AppStream screenshot under screenshots/")
set(KORVEX_MAINTAINER "Korvex Web Checker maintainers <korvex@korvex.example.org>" CACHE STRING
  "The package's maintainer, as Debian writes it")

# Installing and cpack take what is built and build nothing themselves: the
# package test runs cpack on a tree other tests are running from. The
# package target (cmake --build build --target package) still builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Whatever the umask of the one who installs: folders 755, files 644.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Desktop programs go into bin.
function(korvex_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# A check for Nagios-like engines goes into bin and is linked from the
# engines' plugin folder (relative, so it holds under any prefix).
function(korvex_install_check target)
  korvex_install_program(${target})
  set(plugins lib/nagios/plugins)
  file(RELATIVE_PATH to /prefix/${plugins} /prefix/${CMAKE_INSTALL_BINDIR}/${target})
  set(link ${CMAKE_BINARY_DIR}/nagios-plugins/${target})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nagios-plugins)
  file(CREATE_LINK ${to} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${plugins})
endfunction()

korvex_install_program(korvex-web-checker)
korvex_install_check(korvex-check)

# Its commands for the engines, where Debian's plugins have theirs: the
# Nagios command file with the monitoring plugins' (/etc/nagios-plugins/
# config, which Debian's Nagios reads), the Icinga 2 CheckCommand with the
# contributed ones (plugins-contrib.d, which <plugins-contrib> includes).
# /usr's configuration is /etc; any other prefix keeps its own etc: beside
# a prefix that ends in /usr (a root of its own), else inside it.
set(KORVEX_NAGIOS_COMMANDS nagios-plugins/config/korvex.cfg)
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?\$\")
    get_filename_component(korvex_etc \"\${CMAKE_INSTALL_PREFIX}/../etc\" ABSOLUTE)
  else()
    set(korvex_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL DESTINATION \"\${korvex_etc}/nagios-plugins/config\" TYPE FILE
    RENAME korvex.cfg FILES \"${CMAKE_SOURCE_DIR}/data/korvex-check.cfg\")
")
install(FILES data/korvex-check.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/icinga2/include/plugins-contrib.d
  RENAME korvex.conf)

# The window's icon and the menu's are one: the running program tells the
# desktop which entry it belongs to (Wayland's app id).
target_compile_definitions(korvex-web-checker PRIVATE KORVEX_APP_ID="${KORVEX_APP_ID}")

# The menu entry, the AppStream data and the icon in the hicolor theme.
install(FILES data/${KORVEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
file(READ ${CMAKE_SOURCE_DIR}/data/screenshots/main-window.png png_head LIMIT 24 HEX)
# The PNG header holds the width and height as big-endian 32-bit numbers.
string(SUBSTRING "${png_head}" 32 8 png_width)
string(SUBSTRING "${png_head}" 40 8 png_height)
math(EXPR KORVEX_SCREENSHOT_WIDTH "0x${png_width}")
math(EXPR KORVEX_SCREENSHOT_HEIGHT "0x${png_height}")
configure_file(data/${KORVEX_APP_ID}.metainfo.xml.in ${KORVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${KORVEX_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${KORVEX_APP_ID}.svg)
foreach(size 16 24 32 48 64)
  install(FILES resources/icon_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${KORVEX_APP_ID}.png)
endforeach()

# The manual page, the copyright and the changelog, compressed as Debian
# wants them (gzip -9, no name or time stamp inside).
execute_process(COMMAND date -u -R -d "${KORVEX_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE KORVEX_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/korvex-web-checker)
configure_file(data/changelog.in changelog @ONLY)
configure_file(data/korvex-web-checker.1.in korvex-web-checker.1 @ONLY)
configure_file(data/korvex-check.1.in korvex-check.1 @ONLY)
set(compressed)
foreach(file changelog korvex-web-checker.1 korvex-check.1)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nc ${file} > ${file}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/${file} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(korvex_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/korvex-web-checker.1.gz ${CMAKE_BINARY_DIR}/korvex-check.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz data/copyright DESTINATION ${docdir})

# The Debian package: korvex-web-checker_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex-web-checker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Halvorn)
set(CPACK_PACKAGE_CONTACT ${KORVEX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch a web server and raise an alarm when it cannot be reached")
set(CPACK_PACKAGE_DESCRIPTION [=[
Korvex Web Checker watches one web server. It connects to the server's port,
sends an HTTP/1.0 request and shows the connection's state and the whole
answer; checks start by hand or repeat every few minutes. When the server
cannot be reached, the alarm goes out through the channels ticked in the
window: beeps, a pop-up, an error mail by SMTP and a dial-out through a
Hayes-compatible modem. Several copies may run at once, one for each watched
server. All texts the program shows are Japanese.
.
The same check runs with no window as korvex-check, for Nagios, Icinga and
other monitoring engines; it is linked from /usr/lib/nagios/plugins.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KORVEX_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries it links (Qt 6 with its serial port module, SQLite, the C++
# run time) come from dpkg-shlibdeps; the rest is what it needs at run time:
# the Japanese font its windows are set in, the sound of the alarm, the
# guess of an undeclared page's encoding, and TLS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# OpenSSL is loaded when TLS is first asked for, so dpkg-shlibdeps does not
# see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "fonts-ipafont-gothic, libcanberra0, libcanberra-pulse, sound-theme-freedesktop, libuchardet0, libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# The engines' command file is the administrator's to change.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/${KORVEX_NAGIOS_COMMANDS}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
include(CPack)
