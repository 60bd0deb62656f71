# The libraries that draw and store: Ballplate::Cairo (with FreeType),
# Ballplate::SQLite and Ballplate::Deflate.
#
# With BALLPLATE_STATIC_LIBS (on by default) Debian's static archives of
# Cairo (with pixman and fontconfig), SQLite and libdeflate go into the
# programs. Start-up is part of every run: Debian's shared Cairo brings
# twenty more shared libraries (X11, xcb, pixman, fontconfig and theirs),
# which the loader maps and relocates before a program reads its first file.
# Linked statically, only the parts that are called come along: a program
# loads 11 shared libraries instead of 26. FreeType, libpng, expat and zlib
# stay shared, since Debian's lintian refuses copies of them in a package,
# and so does Nettle, whose LGPL asks for it to stay replaceable (Cairo is
# taken under its MPL). Side by side on the 5-sphere folder a run went from
# 547 to 450 page faults and from 26 to 21 ms of processor time (ballmap's
# example the same). The price: a fix in Cairo, SQLite or libdeflate
# reaches the programs only when they are built again.
option(BALLPLATE_STATIC_LIBS "Link Cairo, SQLite and libdeflate statically" ON)

# ballplate_linked_library(NAME MODULES module... ARCHIVES archive... [SYSTEM lib...])
# makes Ballplate::NAME from the pkg-config modules (their headers, and
# their shared libraries) or from the static archives lib<archive>.a, in
# link order, with the system libraries they need.
function(ballplate_linked_library name)
  cmake_parse_arguments(ARG "" "" "MODULES;ARCHIVES;SYSTEM" ${ARGN})
  pkg_check_modules(BALLPLATE_${name} REQUIRED ${ARG_MODULES})
  add_library(Ballplate::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(Ballplate::${name} INTERFACE ${BALLPLATE_${name}_INCLUDE_DIRS})
  if(BALLPLATE_STATIC_LIBS)
    set(archives)
    foreach(archive IN LISTS ARG_ARCHIVES)
      find_library(BALLPLATE_ARCHIVE_${archive} NAMES lib${archive}.a REQUIRED)
      list(APPEND archives ${BALLPLATE_ARCHIVE_${archive}})
    endforeach()
    target_link_libraries(Ballplate::${name} INTERFACE ${archives} ${ARG_SYSTEM})
  else()
    target_link_libraries(Ballplate::${name} INTERFACE ${BALLPLATE_${name}_LINK_LIBRARIES})
  endif()
endfunction()

# Cairo draws the bitmap through FreeType's faces; its font back end brings
# fontconfig's pattern functions (never called).
ballplate_linked_library(Cairo MODULES cairo cairo-ft freetype2
  ARCHIVES cairo pixman-1 fontconfig
  SYSTEM freetype png16 expat z m Threads::Threads)
ballplate_linked_library(SQLite MODULES sqlite3 ARCHIVES sqlite3
  SYSTEM m ${CMAKE_DL_LIBS} Threads::Threads)
ballplate_linked_library(Deflate MODULES libdeflate ARCHIVES deflate)
