# libxxhash's header holds the whole hash in its inline mode: a cross build,
# whose mingw-w64 tree has no copy, takes the header of Debian's
# libxxhash-dev that the native build uses. Only the header goes on the
# include path, through a link in the build tree: the host's /usr/include
# itself would put its C library's headers in front of the target's. Gives
# XXHASH_FOUND, XXHASH_INCLUDE_DIRS and XXHASH_VERSION, as
# pkg_check_modules(XXHASH libxxhash) does.
find_path(XXHASH_HOST_INCLUDE xxhash.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(XXHASH_HOST_INCLUDE)
  set(XXHASH_INCLUDE_DIRS ${CMAKE_BINARY_DIR}/xxhash-include)
  file(MAKE_DIRECTORY ${XXHASH_INCLUDE_DIRS})
  file(CREATE_LINK ${XXHASH_HOST_INCLUDE}/xxhash.h ${XXHASH_INCLUDE_DIRS}/xxhash.h SYMBOLIC)
  file(STRINGS ${XXHASH_HOST_INCLUDE}/xxhash.h version_lines
       REGEX "^#define XXH_VERSION_(MAJOR|MINOR|RELEASE) +[0-9]+")
  set(XXHASH_VERSION "")
  foreach(line IN LISTS version_lines)
    string(REGEX MATCH "[0-9]+$" number "${line}")
    string(APPEND XXHASH_VERSION ".${number}")
  endforeach()
  string(SUBSTRING "${XXHASH_VERSION}" 1 -1 XXHASH_VERSION)
  set(XXHASH_FOUND TRUE)
endif()
