#include "rules/goodware.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rules/false_positive_bound.h"
#include "testlib/binary_runner.h"
#include "testlib/test_run.h"

namespace corvelan::testing {
namespace {

TEST(FalsePositiveBound, RuleOfThreeWithoutHitsAndTheExactBinomialBoundWithThem) {
  struct Case {
    std::uint64_t hits, files;
    double bound;
  };
  // The exact one-sided bounds, as the beta quantile 0.95 of (k + 1, n - k) gives them.
  const Case cases[] = {
      {0, 4310, 3.0 / 4310}, {0, 2, 1.0},        {1, 10, 0.394163}, {3, 4310, 0.00179800},
      {5, 20, 0.455582},     {19, 20, 0.997439}, {20, 20, 1.0},     {0, 0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(FalsePositiveBound(c.hits, c.files), c.bound, 1e-6) << c.hits << " of " << c.files;
  }
  EXPECT_EQ(PercentText(3.0 / 4310), "0.070 %");
  EXPECT_EQ(PercentText(0.394163), "39 %");
  EXPECT_EQ(PercentText(0.05), "5.0 %");
  EXPECT_EQ(PercentText(1.0), "100 %");
}

// The walk sees the fake platform's tree; the engines read the real files at
// the same paths, so a path only the fake knows is one they cannot open.
class GoodwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(YaraAvailable()) << "this build has no libyara";
    ASSERT_TRUE(ClamavAvailable()) << "this build has no libclamav";
    std::string error;
    yara = YaraRules::Compile(
        "rule r { strings: $sig = { 4D 41 52 4B } condition: $sig }\n"
        "rule s { strings: $sig = { 53 45 43 4F 4E 44 } condition: $sig }",
        error);
    ASSERT_NE(yara, nullptr) << error;
    clamav = ClamavDatabase::Load("c:0:*:4d41524b58\n", error);
    ASSERT_NE(clamav, nullptr) << error;
  }
  void file(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    t.fake.addFile(dir / name, bytes);
  }

  TempDir dir;
  TestRun t;
  std::unique_ptr<YaraRules> yara;
  std::unique_ptr<ClamavDatabase> clamav;
};

TEST_F(GoodwareTest, EveryFileOnceByEveryEngineHitsInPathOrderUnreadableCounted) {
  file("b.bin", "xxMARKXxx SECOND");
  file("a.bin", "nothing");
  file("empty", "");
  ::mkdir((dir / "sub").c_str(), 0755);
  file("sub/c.bin", "MARKY");
  t.fake.addLink(dir / "sub/link");
  t.fake.addFile(dir / "sub/gone", "MARK");  // not on disk
  t.fake.addDirectory(dir / "locked");
  t.fake.failList(dir / "locked");

  // A file that two paths reach is scanned once: the directory given again
  // as written otherwise, a file in it, the directory again.
  const GoodwareResult result =
      ScanGoodware(t.fake, {yara.get(), clamav.get()},
                   {dir.path(), dir / "missing", dir / "a.bin", dir.path() + "/./", dir / "sub"});
  EXPECT_EQ(result.Files, 4u);
  EXPECT_EQ(result.Unreadable, 2u);
  EXPECT_EQ(result.Unread, (std::vector<std::string>{dir / "locked", dir / "sub/gone"}));
  EXPECT_EQ(result.NotFound, std::vector<std::string>{dir / "missing"});
  ASSERT_EQ(result.Hits.size(), 2u);
  EXPECT_EQ(result.Hits[0].Path, dir / "b.bin");
  EXPECT_EQ(result.Hits[0].Yara, (std::vector<std::string>{"r", "s"}));
  EXPECT_EQ(result.Hits[0].Clamav, std::vector<std::string>{"c"});
  EXPECT_EQ(result.Hits[1].Path, dir / "sub/c.bin");
  EXPECT_TRUE(result.Hits[1].Clamav.empty());
  EXPECT_EQ(YaraHits(result, "r"), 2u);
  EXPECT_EQ(YaraHits(result, "s"), 1u);
  EXPECT_EQ(ClamavHits(result, "c"), 1u);

  // One engine alone scans the same files.
  const GoodwareResult clamavOnly = ScanGoodware(t.fake, {nullptr, clamav.get()}, {dir.path()});
  EXPECT_EQ(clamavOnly.Files, 4u);
  ASSERT_EQ(clamavOnly.Hits.size(), 1u);
  EXPECT_TRUE(clamavOnly.Hits[0].Yara.empty());
}

// Every file YARA scans is named by its XXH3-128, a hit also by its SHA-256,
// as xxh128sum and sha256sum give them; ClamAV scans first, so that a file
// only it matched has its SHA-256 as well.
TEST_F(GoodwareTest, EveryFileByItsXxh128AndEachHitByItsSha256) {
  for (const char* tool : {"xxh128sum", "sha256sum"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed";
  file("clamav", "xxMARKXxx");
  file("both", "xxMARKXxx SECOND");
  file("none", "nothing");
  std::string error;
  const std::unique_ptr<YaraRules> second =
      YaraRules::Compile("rule s { strings: $sig = { 53 45 43 4F 4E 44 } condition: $sig }", error);
  ASSERT_NE(second, nullptr) << error;
  const auto digest = [&](const char* tool, const std::string& name) {
    return RunTool({tool, dir / name}).out.substr(0, std::string(tool) == "xxh128sum" ? 32 : 64);
  };

  const GoodwareResult result = ScanGoodware(t.fake, {second.get(), clamav.get()}, {dir.path()});
  std::vector<std::string> hashes;
  for (const char* name : {"both", "clamav", "none"}) hashes.push_back(digest("xxh128sum", name));
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(result.Hashes, hashes);
  ASSERT_EQ(result.Hits.size(), 2u);
  for (const GoodwareHit& hit : result.Hits) {
    const std::string name = hit.Path.substr(hit.Path.rfind('/') + 1);
    EXPECT_EQ(hit.Hash, digest("xxh128sum", name)) << name;
    EXPECT_EQ(hit.Sha256, digest("sha256sum", name)) << name;
  }
  EXPECT_TRUE(result.Hits[1].Yara.empty());  // "clamav", matched by ClamAV alone
}

TEST(GoodwareLists, ListsGiveTheirLinesAndAnUnreadableListIsNamed) {
  TestRun t;
  t.fake.addFile("/lists/one", "a\r\n\n/abs/b\nlast");
  const GoodwareList list =
      ExpandGoodwareLists(t.fake, {"x", "@/lists/one", "y", "@/lists/missing", "z"});
  EXPECT_EQ(list.Failed, "/lists/missing");
  EXPECT_EQ(list.Code, io::FileNotFound);
  EXPECT_EQ(ExpandGoodwareLists(t.fake, {"x", "@/lists/one", "y"}).Paths,
            (std::vector<std::string>{"x", "a", "/abs/b", "last", "y"}));
}

}  // namespace
}  // namespace corvelan::testing
