# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it: the two
# programs, their manual pages, bash completion, the desktop entry, AppStream metadata and icons.
include(GNUInstallDirs)

find_program(SCDOC scdoc REQUIRED)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

set(data ${PROJECT_SOURCE_DIR}/data)
set(out ${PROJECT_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${out})

# Manual pages: scdoc sources turned into compressed troff.
set(man_pages)
foreach(page kestrila.1 kestrila-cli.1)
  add_custom_command(OUTPUT ${out}/${page}.gz
                     COMMAND ${SCDOC} < ${data}/${page}.scd > ${out}/${page}
                     COMMAND ${GZIP} -9nf ${out}/${page}
                     DEPENDS ${data}/${page}.scd VERBATIM)
  list(APPEND man_pages ${out}/${page}.gz)
endforeach()

# Icons in the hicolor sizes, rendered from the SVG.
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icons)
foreach(size IN LISTS icon_sizes)
  add_custom_command(OUTPUT ${out}/icons/${size}/kestrila.png
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/icons/${size}
                     COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${out}/icons/${size}/kestrila.png
                             ${data}/kestrila.svg
                     DEPENDS ${data}/kestrila.svg VERBATIM)
  list(APPEND icons ${out}/icons/${size}/kestrila.png)
endforeach()

# Bash completion, from the command table of the CLI itself.
add_custom_command(OUTPUT ${out}/kestrila-cli.bash
                   COMMAND $<TARGET_FILE:kestrila-cli> --bash-completion > ${out}/kestrila-cli.bash
                   DEPENDS kestrila-cli VERBATIM)

add_custom_command(OUTPUT ${out}/changelog.gz
                   COMMAND ${GZIP} -9nc ${data}/changelog > ${out}/changelog.gz
                   DEPENDS ${data}/changelog VERBATIM)

add_custom_target(kestrila_data ALL DEPENDS ${man_pages} ${icons} ${out}/kestrila-cli.bash ${out}/changelog.gz)

install(TARGETS kestrila kestrila-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${out}/kestrila-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kestrila-cli)
install(FILES ${data}/kestrila.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data}/org.kestrila.Kestrila.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data}/kestrila.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS icon_sizes)
  install(FILES ${out}/icons/${size}/kestrila.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${data}/copyright ${out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrila)

# The Debian package: dependencies found from the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrila)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrila developers <devel@kestrila.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burn disc images, files and audio CDs; read and erase discs")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Kestrila burns disc images (ISO, BIN/CUE, CloneCD, Nero, Alcohol),\n"
       "compilations of files and folders (ISO 9660, Joliet, UDF, DVD-Video,\n"
       "Blu-ray video) and audio CDs (WAV, AIFF, MP3, FLAC, Ogg Vorbis), reads\n"
       "discs into images, erases rewritable discs and verifies what was written.\n"
       "\n"
       "The package holds the Qt window (kestrila) and the headless front end\n"
       "for scripts and servers (kestrila-cli).")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
