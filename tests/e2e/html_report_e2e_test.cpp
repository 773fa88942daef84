// The page of --html as a reader meets it: opened from disk in a real
// browser (Debian's chromium, headless), whose DOM must show the values of
// the run's JSON document, run its own script and nothing else, and keep
// file names as text whatever they hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/page_checks.h"

namespace corvelan::testing {
namespace {

using Words = std::vector<std::string>;

const std::string Hostile = "<img src=x onerror=alert(1)>.exe";
// Not UTF-8, with markup characters: the page shows U+FFFD and the rest as text.
const std::string Latin1 = "caf\xE9 & \"quoted\".exe";

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(CORVELAN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

BinaryResult RunIn(const TempDir& dir, Words args) {
  args.insert(args.begin(), "/NOCFG");
  return RunCorvelan(args, {.directory = dir.path(), .env = {{"SOURCE_DATE_EPOCH", "1766534400"}}});
}

TEST(HtmlReportE2E, TheBrowserShowsWhatTheJsonHoldsAndNamesStayText) {
  const TempDir dir;
  dir.write("FAMILY1.EXE", ReadSource("samples/FAMILY1.EXE"));
  dir.write(Hostile, ReadSource("samples/FAMILY2.EXE"));
  dir.write(Latin1, ReadSource("samples/FAMILY3.EXE"));
  const BinaryResult run = RunIn(
      dir, {"--yara=fam.yar", "--clamav=fam.ndb", "--peid=fam.peid", "--html=page.html",
            "--json=run.json", "--scan=.", "--scan=gone", "--", "FAMILY1.EXE", Hostile, Latin1});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string html = dir.read("page.html");
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;.exe"), std::string::npos);
  EXPECT_NE(html.find("caf\xEF\xBF\xBD &amp; &quot;quoted&quot;.exe"), std::string::npos);
  ExpectSoundPage(dir, "page.html", "run.json");
}

// Ten of Wine's programs, read as far as the rules may reach: the page stays
// small enough to attach anywhere, and shows the JSON as well.
TEST(HtmlReportE2E, TheTenFilePageOfALongSignatureStaysUnderOneMegabyte) {
  const std::string wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  ASSERT_TRUE(std::filesystem::is_directory(wine)) << wine << " is missing: install wine64";
  Words files;
  for (const auto& entry : std::filesystem::directory_iterator(wine)) {
    if (entry.path().extension() == ".exe") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  files.resize(10);
  const TempDir dir;
  Words args = {"/PASLEN4096",
                "--yara=w.yar",
                "--clamav=w.ndb",
                "--peid=w.peid",
                "--html=page.html",
                "--json=run.json",
                "--"};
  args.insert(args.end(), files.begin(), files.end());
  const BinaryResult run = RunIn(dir, args);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_LT(dir.read("page.html").size(), 1u << 20);
  ExpectSoundPage(dir, "page.html", "run.json");
}

// The picture of the samples' page the README shows, made anew by each run.
TEST(HtmlReportE2E, TheSamplesPageMakesTheReadmeScreenshot) {
  ASSERT_TRUE(OnPath(Chromium)) << "chromium is needed to take the screenshot";
  const TempDir dir;
  Words args = {"--yara=fam.yar", "--clamav=fam.ndb", "--html=page.html"};
  for (const std::string name : {"FAMILY1.EXE", "FAMILY2.EXE", "FAMILY3.EXE"}) {
    dir.write(name, ReadSource("samples/" + name));
    args.push_back(name);
  }
  ASSERT_EQ(RunIn(dir, args).exitCode, 0);
  const std::string shot = std::filesystem::path(CORVELAN_BINARY).parent_path() / "html-report.png";
  Words browser = ChromiumArgs(dir);
  browser.insert(browser.end(),
                 {"--window-size=1000,860", "--screenshot=" + shot, "file://" + dir / "page.html"});
  const BinaryResult taken = RunTool(browser);
  ASSERT_EQ(taken.exitCode, 0) << taken.err;
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

TEST(HtmlReportE2E, ThePageIsWrittenLikeEveryOutput) {
  const TempDir dir;
  const Words family = {"FAMILY1.EXE", "FAMILY2.EXE", "FAMILY3.EXE"};
  for (const std::string& name : family) dir.write(name, ReadSource("samples/" + name));
  const auto run = [&](Words args) {
    args.insert(args.end(), family.begin(), family.end());
    return RunIn(dir, args);
  };
  // A page that exists stays as it is without /OVER; with it, it is replaced.
  dir.write("page.html", std::string("old"));
  const BinaryResult refused = run({"--yara=fam.yar", "--html=page.html"});
  EXPECT_EQ(refused.exitCode, 149) << refused.out;
  EXPECT_NE(refused.out.find("The output file page.html already exists."), std::string::npos);
  EXPECT_NE(refused.out.find("add /OVER to replace it"), std::string::npos) << refused.out;
  EXPECT_EQ(dir.read("page.html"), "old");
  EXPECT_FALSE(dir.exists("fam.yar"));
  EXPECT_EQ(run({"/OVER", "--html=page.html"}).exitCode, 0);
  EXPECT_TRUE(dir.read("page.html").starts_with("<!DOCTYPE html>"));

  // A run refused after the options were read still leaves its page, with the error.
  dir.write("fam.yar", std::string("old"));
  const BinaryResult failed = run({"--yara=fam.yar", "--html=new.html"});
  EXPECT_EQ(failed.exitCode, 149);
  EXPECT_NE(dir.read("new.html").find("<p class=\"error\">The output file fam.yar already exists."),
            std::string::npos);

  const struct {
    Words Args;
    std::string Message;
  } refusals[] = {
      {{"/OVER", "--yara=same.html", "--html=same.html"},
       "The output file same.html is named for two outputs."},
      {{"--json=-", "--html=-"}, "It's not possible to use --json=- and --html=- at the same time"},
      {{"--html=-", "--listing"},
       "It's not possible to use --html=- and --listing at the same time"},
  };
  for (const auto& r : refusals) {
    const BinaryResult result = run(r.Args);
    EXPECT_EQ(result.exitCode, 149) << r.Message;
    EXPECT_NE((result.out + result.err).find(r.Message), std::string::npos)
        << result.out << result.err;
  }
  EXPECT_FALSE(dir.exists("same.html"));

  // "-": the page alone on standard output, the messages on standard error.
  const BinaryResult piped = run({"--html=-"});
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_TRUE(piped.out.starts_with("<!DOCTYPE html>")) << piped.out.substr(0, 200);
  EXPECT_TRUE(piped.out.ends_with("</html>\n"));
  EXPECT_NE(piped.err.find("FAMILY1.EXE: DOS EXE"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace corvelan::testing
