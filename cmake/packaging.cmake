# What the program installs, and its Debian package.
#
# `cmake --install` (and `make install`) puts under the prefix: bin/quelfar, the desktop entry,
# the hicolor icons, quelfar(1), the AppStream metainfo and the copyright. `cpack` (and `make
# package`) builds quelfar_<version>_<arch>.deb in the build directory from the same rules,
# under /usr. The version is the project's; the man page, the metainfo and the changelog show it.
# The icons are drawn by the quelfar-icons tool from the lesson's own screen, so installing
# needs the tools (QUELFAR_TOOLS or QUELFAR_TESTS, and libpng-dev).

# The desktop's name for the program: the desktop entry, the icons and the metainfo carry it.
set(QUELFAR_APP_ID "io.github.quelfar.quelfar")
set(QUELFAR_HOMEPAGE "https://github.com/quelfar/quelfar" CACHE STRING "The program's home page")
set(QUELFAR_MAINTAINER "The quelfar developers <quelfar@users.noreply.github.com>"
  CACHE STRING "The Debian package's maintainer")
# The day the man page, the metainfo and the changelog give: SOURCE_DATE_EPOCH's
# (cmake/reproducible.cmake), so that a rebuild of the same source gives the same bytes.
quelfar_epoch_date(QUELFAR_RELEASE_DATE +%Y-%m-%d)
set(QUELFAR_SUMMARY "One-screen lesson on the double integral over a rectangle")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(QUELFAR_VERSION ${PROJECT_VERSION})
quelfar_epoch_date(QUELFAR_RELEASE_DATE_RFC2822 -R)

configure_file(${packaging_dir}/quelfar.1.in ${packaging_out}/quelfar.1 @ONLY)
configure_file(${packaging_dir}/quelfar.desktop.in ${packaging_out}/${QUELFAR_APP_ID}.desktop @ONLY)
configure_file(${packaging_dir}/quelfar.metainfo.xml.in ${packaging_out}/${QUELFAR_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging_dir}/changelog.in ${packaging_out}/changelog @ONLY)

# The copyright file in Debian's machine-readable format, its licence texts read from LICENSE
# and from the font's notice in platform/FONT-LICENSE.txt (what follows its "== u_vga16.bdf"
# heading), each line indented by one space and an empty line written " .".
function(quelfar_copyright_text file after out)
  file(READ ${file} whole)
  if(NOT after STREQUAL "")
    string(FIND "${whole}" "${after}" at)
    if(at LESS 0)
      message(FATAL_ERROR "quelfar: ${file} has no line \"${after}\"")
    endif()
    string(LENGTH "${after}" after_length)
    math(EXPR at "${at} + ${after_length}")
    string(SUBSTRING "${whole}" ${at} -1 whole)
  endif()
  string(STRIP "${whole}" whole)
  string(REPLACE ";" "\\;" whole "${whole}")
  string(REPLACE "\n" ";" lines "${whole}")
  set(text "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
quelfar_copyright_text(${PROJECT_SOURCE_DIR}/LICENSE "The quelfar developers\n" QUELFAR_LICENSE_TEXT)
quelfar_copyright_text(${PROJECT_SOURCE_DIR}/platform/FONT-LICENSE.txt "== u_vga16.bdf\n"
  QUELFAR_FONT_LICENSE_TEXT)
configure_file(${packaging_dir}/copyright.in ${packaging_out}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/platform/FONT-LICENSE.txt)

# The man page and the changelog are installed compressed, as Debian keeps them; -n leaves the
# name and time out, so the same text gives the same bytes.
foreach(plain quelfar.1 changelog)
  add_custom_command(OUTPUT ${packaging_out}/${plain}.gz
    COMMAND gzip -9 -n -c ${packaging_out}/${plain} > ${packaging_out}/${plain}.gz
    DEPENDS ${packaging_out}/${plain} VERBATIM)
  list(APPEND compressed_files ${packaging_out}/${plain}.gz)
endforeach()
add_custom_target(quelfar_compressed_docs ALL DEPENDS ${compressed_files})

# The hardening that Debian gives the programs it packages: fortified libc calls where the
# compiler can check sizes (optimised builds only: it needs the optimiser), a read-only table of
# resolved symbols (relro, bind now); the compiler's stack and control-flow protection is set for
# every target by cmake/hardening.cmake. The sanitizer and fuzzing builds do their own checking
# and are left as they are.
if(NOT QUELFAR_SANITIZE AND NOT QUELFAR_FUZZ)
  foreach(target quelfar quelfar_lesson quelfar_platform quelfar_host quelfar_host_common quelfar_host_posix
      quelfar_host_headless quelfar_host_streams quelfar_host_terminal quelfar_host_sdl quelfar_host_wayland)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    endif()
  endforeach()
  target_link_options(quelfar PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

install(TARGETS quelfar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compilers' version notes (.comment) serve no one who runs the program; the installed copy
# goes without them, whether installed by hand or packaged.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quelfar\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${packaging_out}/quelfar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/${QUELFAR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_out}/${QUELFAR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quelfar)

if(TARGET quelfar-icons)
  set(icons_out ${PROJECT_BINARY_DIR}/icons)
  set(icon_files "")
  # The sizes of image::icon_sizes (image/icon_image.hpp).
  foreach(size 16 32 48 64 128 256)
    set(icon ${icons_out}/${size}x${size}/apps/${QUELFAR_APP_ID}.png)
    list(APPEND icon_files ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_command(OUTPUT ${icon_files}
    COMMAND quelfar-icons ${QUELFAR_APP_ID} ${icons_out}
    DEPENDS quelfar-icons
    COMMENT "Drawing the icons from the lesson's screen" VERBATIM)
  add_custom_target(quelfar_icons ALL DEPENDS ${icon_files})
else()
  install(CODE "message(FATAL_ERROR \"quelfar: the icons need the tools: configure with -DQUELFAR_TOOLS=ON (libpng-dev)\")")
endif()

# --- the Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelfar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${QUELFAR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QUELFAR_SUMMARY}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# xz, as Debian compresses its own packages.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUELFAR_HOMEPAGE}")
file(READ ${packaging_dir}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
# What the program is linked with, from dpkg-shlibdeps. SDL2 is opened at run time, and only to
# show a window on X11; libwayland-client and libxkbcommon likewise for the Wayland window; the
# program works in a terminal without them. zlib too, and only to send a kitty graphics image;
# without it that terminal gets cells.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0, libwayland-client0, libxkbcommon0, zlib1g")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack stamps the archives and the files in them with SOURCE_DATE_EPOCH from its environment:
# this script, which cpack reads first, sets it to the configuration's when it is unset.
set(QUELFAR_CPACK_SCRIPT ${PROJECT_BINARY_DIR}/quelfar_cpack.cmake)
file(WRITE ${QUELFAR_CPACK_SCRIPT}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR \"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${QUELFAR_SOURCE_DATE_EPOCH})\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${QUELFAR_CPACK_SCRIPT})
include(CPack)
