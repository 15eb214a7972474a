# The media libraries are never linked: the binding opens them at run time from the
# folder LibAV beside the executable. This lays that folder out with links to the
# system's libraries under their versioned and plain names.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBAV_HEADERS REQUIRED libavcodec libavformat libavutil libswscale libavfilter libswresample)

function(tessavid_lay_out_libav folder)
  file(MAKE_DIRECTORY ${folder})
  foreach(name avutil avcodec avformat swscale avfilter swresample)
    string(TOUPPER ${name} upper)
    find_library(TESSAVID_${upper}_FILE NAMES ${name} REQUIRED)
    file(REAL_PATH ${TESSAVID_${upper}_FILE} real)
    # the soname is the real file name up to its major number: libavcodec.so.59
    get_filename_component(realname ${real} NAME)
    string(REGEX MATCH "^lib${name}\\.so\\.[0-9]+" soname ${realname})
    file(CREATE_LINK ${real} ${folder}/${soname} SYMBOLIC)
    file(CREATE_LINK ${real} ${folder}/lib${name}.so SYMBOLIC)
  endforeach()
endfunction()
