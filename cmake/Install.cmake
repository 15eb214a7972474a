# `cmake --install` lays Tessavid out as a Linux program: the executables in one folder,
# <libdir>/tessavid, beside what they read from their own folder (the LibAV links, the
# settings, the profiles and the documents the Help menu opens), started through relative
# links in <bindir>; the desktop file, icons, manual page, completion and documents under
# <datadir>. Nothing there is written to at run time: the user's settings go to
# $XDG_CONFIG_HOME/Tessavid.
include(GNUInstallDirs)

foreach(dir LIBDIR BINDIR DATADIR MANDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix: the links in bin are relative")
  endif()
endforeach()

set(TESSAVID_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/tessavid)
option(TESSAVID_INSTALL_TOOLS_REQUIRED
       "Fail the configure when help2man or rsvg-convert is missing (packages need the manual and the icons)" OFF)

set(TESSAVID_PROGRAMS)
foreach(program tessavid tessavid-cli)
  if(TARGET ${program})
    list(APPEND TESSAVID_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${TESSAVID_PROGRAMS} RUNTIME DESTINATION ${TESSAVID_PROGRAM_DIR})
install(FILES data/Tessavid.ini data/VideoFormat.dat data/Tessavid.html data/faq.htm data/License.txt
        DESTINATION ${TESSAVID_PROGRAM_DIR})

# bin/NAME -> ../lib/tessavid/NAME: the program finds its folder by its real path.
set(install_links "")
foreach(program ${TESSAVID_PROGRAMS})
  file(RELATIVE_PATH target /root/${CMAKE_INSTALL_BINDIR} /root/${TESSAVID_PROGRAM_DIR}/${program})
  string(APPEND install_links "
    file(CREATE_LINK \"${target}\" \"\${bin}/${program}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")")
endforeach()
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")${install_links}
")

# LibAV links to the system's media libraries by their soname paths
# (/usr/lib/<arch>/libavcodec.so.59), which the runtime packages own and keep across
# their updates, unlike the build folder's links to the versioned files behind them.
set(libav_links "")
foreach(name avutil avcodec avformat swscale avfilter swresample)
  string(TOUPPER ${name} upper)
  file(REAL_PATH ${TESSAVID_${upper}_FILE} real)
  get_filename_component(folder ${real} DIRECTORY)
  get_filename_component(realname ${real} NAME)
  string(REGEX MATCH "^lib${name}\\.so\\.[0-9]+" soname ${realname})
  if(NOT soname OR NOT EXISTS ${folder}/${soname})
    message(FATAL_ERROR "No runtime library lib${name}.so.N found beside ${real}")
  endif()
  foreach(linkname ${soname} lib${name}.so)
    string(APPEND libav_links "
    file(CREATE_LINK \"${folder}/${soname}\" \"\${libav}/${linkname}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${TESSAVID_PROGRAM_DIR}/LibAV/${linkname}\")")
  endforeach()
endforeach()
install(CODE "
  set(libav \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TESSAVID_PROGRAM_DIR}/LibAV\")
  file(MAKE_DIRECTORY \"\${libav}\")${libav_links}
")

# The desktop file and the icon of the window: the scalable one and pictures of the usual
# sizes.
find_program(TESSAVID_RSVG_CONVERT rsvg-convert)
find_program(TESSAVID_HELP2MAN help2man)
set(generated ${CMAKE_BINARY_DIR}/install-files)
function(tessavid_need_tool variable name)
  if(NOT ${variable})
    set(level WARNING)
    if(TESSAVID_INSTALL_TOOLS_REQUIRED)
      set(level FATAL_ERROR)
    endif()
    message(${level} "${name} not found: the installation lacks what it makes (scripts/install-deps.sh installs it)")
  endif()
endfunction()
if(TARGET tessavid)
  install(FILES data/tessavid.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/tessavid.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  tessavid_need_tool(TESSAVID_RSVG_CONVERT rsvg-convert)
  if(TESSAVID_RSVG_CONVERT)
    set(icons)
    foreach(size 16 32 48 64 128 256)
      set(icon ${generated}/icons/${size}x${size}/tessavid.png)
      add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
        COMMAND ${TESSAVID_RSVG_CONVERT} --width=${size} --height=${size} --output=${icon}
                ${PROJECT_SOURCE_DIR}/data/tessavid.svg
        DEPENDS ${PROJECT_SOURCE_DIR}/data/tessavid.svg
        COMMENT "Drawing the ${size}x${size} icon")
      list(APPEND icons ${icon})
      install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(tessavid_icons ALL DEPENDS ${icons})
  endif()
endif()

# The manual page and the bash completion come from the built program's own --help, so
# they say what it does; help2man reads the usage lines through a filter that marks the
# further forms of the usage as such.
if(TARGET tessavid-cli)
  file(GENERATE OUTPUT ${generated}/help2man/tessavid-cli
    CONTENT "#!/bin/sh\n\"$<TARGET_FILE:tessavid-cli>\" \"$@\" | sed '/^Usage:/,/^$/ s/^ *tessavid-cli /  or:  tessavid-cli /'\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  tessavid_need_tool(TESSAVID_HELP2MAN help2man)
  if(TESSAVID_HELP2MAN)
    set(manpage ${generated}/tessavid-cli.1)
    add_custom_command(OUTPUT ${manpage}.gz
      COMMAND ${TESSAVID_HELP2MAN} --no-info --section=1
              "--name=convert video and sound files with output profiles"
              --include=${PROJECT_SOURCE_DIR}/packaging/tessavid-cli.h2m
              --output=${manpage} ${generated}/help2man/tessavid-cli
      COMMAND gzip -9nf ${manpage}
      DEPENDS tessavid-cli ${PROJECT_SOURCE_DIR}/packaging/tessavid-cli.h2m
      COMMENT "Writing the manual page of tessavid-cli")
    add_custom_target(tessavid_manpage ALL DEPENDS ${manpage}.gz)
    install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  set(completion ${generated}/completion/tessavid-cli)
  add_custom_command(OUTPUT ${completion}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tessavid-cli>
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/tessavid-cli.bash.in -DOUTPUT=${completion}
            -P ${PROJECT_SOURCE_DIR}/packaging/completion.cmake
    DEPENDS tessavid-cli ${PROJECT_SOURCE_DIR}/packaging/tessavid-cli.bash.in
            ${PROJECT_SOURCE_DIR}/packaging/completion.cmake
    COMMENT "Writing the bash completion of tessavid-cli")
  add_custom_target(tessavid_completion ALL DEPENDS ${completion})
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# The documents, under the package's name; copyright is where Debian looks for the terms.
set(TESSAVID_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tessavid)
install(FILES README.md data/License.txt data/Tessavid.html data/faq.htm DESTINATION ${TESSAVID_DOC_DIR})
install(FILES data/License.txt DESTINATION ${TESSAVID_DOC_DIR} RENAME copyright)
