// The engines' libraries and libcrypto are opened only when a rule run needs
// them: one that is installed but does not load (here /dev/null mounted over
// it in a mount namespace of the test's own) is named wherever the run would
// have used it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/exit_codes.h"

#if defined(CORVELAN_YARA_LIBRARY) && defined(CORVELAN_CLAMAV_LIBRARY) && \
    defined(CORVELAN_CRYPTO_LIBRARY)

namespace corvelan::testing {
namespace {

// Where the dynamic loader finds the library of this file name.
std::string LoadedPath(const char* name) {
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  const std::string path = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map->l_name : "";
  ::dlclose(handle);
  return path;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(EngineLoadingE2E, AnEngineThatDoesNotLoadIsNamedNotPassedOver) {
  ASSERT_TRUE(OnPath("unshare")) << "unshare is not installed";
  const std::string yara = LoadedPath(CORVELAN_YARA_LIBRARY);
  const std::string clamav = LoadedPath(CORVELAN_CLAMAV_LIBRARY);
  const std::string crypto = LoadedPath(CORVELAN_CRYPTO_LIBRARY);
  ASSERT_FALSE(yara.empty()) << CORVELAN_YARA_LIBRARY;
  ASSERT_FALSE(clamav.empty()) << CORVELAN_CLAMAV_LIBRARY;
  ASSERT_FALSE(crypto.empty()) << CORVELAN_CRYPTO_LIBRARY;

  TempDir dir;
  const std::string code = "\xB4\x09\xBA\x10\x01\xCD\x21\xB8\x00\x4C\xCD\x21Hello, world$";
  for (char tail : {'1', '2', '3'}) dir.write(std::string("H") + tail + ".COM", code + tail);
  // Each run in a namespace where the three libraries are empty files.
  std::string script;
  for (const std::string& library : {yara, clamav, crypto})
    script += "mount --bind /dev/null '" + library + "' && ";
  script += "exec '" + CorvelanBinary() + "' ";
  const auto run = [&](const std::string& args) {
    return RunTool({"unshare", "-rm", "sh", "-c", script + args}, {.directory = dir.path()});
  };

  const BinaryResult rules =
      run("/NOCFG /NOPAS --yara=h.yar --clamav=h.ndb -- H1.COM H2.COM H3.COM </dev/null");
  ASSERT_EQ(rules.exitCode, 0) << rules.out << rules.err;
  EXPECT_TRUE(Contains(rules.out, "YARA self-test unavailable: " + yara)) << rules.out;
  EXPECT_TRUE(Contains(rules.out, "ClamAV check not available: " + clamav)) << rules.out;
  EXPECT_TRUE(Contains(rules.out, "Rules name their samples without SHA-256: " + crypto))
      << rules.out;
  ASSERT_TRUE(dir.exists("h.yar") && dir.exists("h.ndb"));
  EXPECT_FALSE(Contains(dir.read("h.yar"), "hash")) << dir.read("h.yar");

  // Asked to scan goodware with no engine that loads, the run stops.
  const BinaryResult goodware =
      run("/NOCFG /NOPAS --yara=g.yar --goodware=H1.COM -- H1.COM H2.COM </dev/null");
  EXPECT_EQ(goodware.exitCode, exit_code::Fatal) << goodware.out;
  EXPECT_TRUE(Contains(goodware.out, "Option --goodware needs libyara or libclamav: " + yara))
      << goodware.out;
  EXPECT_FALSE(dir.exists("g.yar"));

  const BinaryResult version = run("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(Contains(version.out, "libyara not loaded: " + yara)) << version.out;
  EXPECT_TRUE(Contains(version.out, "libclamav not loaded: " + clamav)) << version.out;
}

}  // namespace
}  // namespace corvelan::testing

#endif
