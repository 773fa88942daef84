# Zydis and Zycore built from Debian's source packages as static libraries of
# this build, for targets where Debian ships no Zydis (mingw-w64). Gives the
# target Zydis::Zydis and zydis_VERSION, as find_package(zydis) does.
set(ZYDIS_SOURCE ${CORVELAN_WINDOWS_SOURCES}/zydis)
if(NOT EXISTS ${ZYDIS_SOURCE}/CMakeLists.txt OR
   NOT EXISTS ${CORVELAN_WINDOWS_SOURCES}/zycore-c/CMakeLists.txt)
  message(FATAL_ERROR "Zydis or Zycore sources not found in ${CORVELAN_WINDOWS_SOURCES}: make windows fetches them")
endif()
set(ZYAN_SYSTEM_ZYCORE OFF CACHE BOOL "" FORCE)
set(ZYAN_ZYCORE_PATH ${CORVELAN_WINDOWS_SOURCES}/zycore-c CACHE PATH "" FORCE)
set(ZYDIS_BUILD_SHARED_LIB OFF CACHE BOOL "" FORCE)
set(ZYDIS_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(ZYDIS_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(ZYDIS_BUILD_MAN OFF CACHE BOOL "" FORCE)
set(ZYDIS_BUILD_DOXYGEN OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZYDIS_SOURCE} zydis EXCLUDE_FROM_ALL)
# Not our code: its warnings must not fail a build with CORVELAN_WERROR.
target_compile_options(Zydis PRIVATE -w)
target_compile_options(Zycore PRIVATE -w)
add_library(Zydis::Zydis ALIAS Zydis)
set(zydis_FOUND TRUE)
file(STRINGS ${ZYDIS_SOURCE}/CMakeLists.txt ZYDIS_PROJECT REGEX "^project\\(Zydis")
string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" zydis_VERSION "${ZYDIS_PROJECT}")
