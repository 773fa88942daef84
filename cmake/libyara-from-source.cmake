# libyara built from Debian's source package as a static library of this
# build, for targets where Debian ships no libyara (mingw-w64). Gives the
# target PkgConfig::YARA, YARA_FOUND and YARA_VERSION, as pkg-config does.
#
# The modules that need libraries a Windows build does not have are left out:
# cuckoo (Jansson), magic (libmagic) and the pe module's Authenticode
# signatures (OpenSSL). The hash module and the pe module's imphash use the
# Windows CryptoAPI instead of OpenSSL.
set(YARA_SOURCE ${CORVELAN_WINDOWS_SOURCES}/yara)
if(NOT EXISTS ${YARA_SOURCE}/libyara/include/yara.h)
  message(FATAL_ERROR "libyara sources not found in ${YARA_SOURCE}: make windows fetches them")
endif()
file(STRINGS ${YARA_SOURCE}/libyara/include/yara/libyara.h YARA_VERSION_LINES
     REGEX "#define YR_(MAJOR|MINOR|MICRO)_VERSION")
string(REGEX REPLACE ".*MAJOR_VERSION +([0-9]+).*MINOR_VERSION +([0-9]+).*MICRO_VERSION +([0-9]+).*"
       "\\1.\\2.\\3" YARA_VERSION "${YARA_VERSION_LINES}")

set(YARA_MODULES tests/tests.c pe/pe.c pe/pe_utils.c elf/elf.c math/math.c time/time.c
    console/console.c string/string.c hash/hash.c dotnet/dotnet.c macho/macho.c dex/dex.c)
list(TRANSFORM YARA_MODULES PREPEND ${YARA_SOURCE}/libyara/modules/)
set(YARA_CORE ahocorasick arena atoms base64 bitmask compiler endian exec exefiles filemap hash
    grammar hex_grammar hex_lexer lexer libyara mem modules notebook object parser proc re
    re_grammar re_lexer rules scan scanner simple_str sizedstr stack stopwatch strutils stream
    threading tlshc/tlsh tlshc/tlsh_impl tlshc/tlsh_util proc/windows)
list(TRANSFORM YARA_CORE PREPEND ${YARA_SOURCE}/libyara/)
list(TRANSFORM YARA_CORE APPEND .c)

enable_language(C)
add_library(corvelan_yara STATIC ${YARA_CORE} ${YARA_MODULES})
target_include_directories(corvelan_yara PRIVATE ${YARA_SOURCE}/libyara)
target_include_directories(corvelan_yara SYSTEM PUBLIC ${YARA_SOURCE}/libyara/include)
target_compile_definitions(corvelan_yara PRIVATE
  USE_WINDOWS_PROC HAVE_WINCRYPT_H HASH_MODULE DOTNET_MODULE MACHO_MODULE DEX_MODULE
  BUCKETS_128=1 CHECKSUM_1B=1)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # A 64-bit time_t on 32-bit Windows, as libyara's own build sets it.
  target_compile_definitions(corvelan_yara PUBLIC __MINGW_USE_VC2005_COMPAT)
endif()
# Not our code: its warnings must not fail a build with CORVELAN_WERROR.
target_compile_options(corvelan_yara PRIVATE -w)
target_link_libraries(corvelan_yara PUBLIC advapi32)
# Found under the name pkg-config would give it.
add_library(PkgConfig::YARA ALIAS corvelan_yara)
set(YARA_FOUND TRUE)
