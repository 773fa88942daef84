/*
 * Checks how ConsoleStream turns the program's bytes into platform output, and how the environment
 * picks the dialect. Output is compared only after finish, since the stream may still hold bytes
 * before it.
 */
#include "support/console_stream.h"

#include <gtest/gtest.h>

#include "testlib/fake_platform.h"

namespace corvelan {
namespace {

using testing::FakePlatform;

TEST(ConsoleStream, HostDialectWritesUtf8AndLf) {
  FakePlatform platform;
  ConsoleStream console(platform, ConsoleDialect::Host, false);
  // The bytes map to Unicode as in code page 437. The trailing CR must wait for the next write:
  // there it meets an LF and both become one LF, while the last CR has no partner and comes out as
  // it is.
  console.write(" \xFE x\r\n\xC4\xB3\xF0\x7F\r");
  console.write("\n\r");
  console.finish();
  EXPECT_EQ(platform.out, " \u25A0 x\n\u2500\u2502\u2261\u2302\n\r");
}

TEST(ConsoleStream, DosDialectAndRawBytesStayUnchanged) {
  FakePlatform platform;
  ConsoleStream dos(platform, ConsoleDialect::Dos, false);
  dos.write(" \xFE x\r\n");
  dos.finish();
  EXPECT_EQ(platform.out, " \xFE x\r\n");

  platform.out.clear();
  ConsoleStream host(platform, ConsoleDialect::Host, false);
  // The explicit length keeps the NUL byte in the string.
  host.writeRaw(std::string("\xFE\r\n\x00", 4));
  host.finish();
  EXPECT_EQ(platform.out, std::string("\xFE\r\n\x00", 4));
}

TEST(ConsoleStream, DialectComesFromEnvironment) {
  FakePlatform platform;
  EXPECT_EQ(DialectFromEnvironment(platform), ConsoleDialect::Host);
  platform.env["CORVELAN_CONSOLE"] = "dos";
  EXPECT_EQ(DialectFromEnvironment(platform), ConsoleDialect::Dos);
  platform.env["CORVELAN_CONSOLE"] = "klingon";
  EXPECT_EQ(DialectFromEnvironment(platform), ConsoleDialect::Host);
}

// About 149,000 bytes, with write and writeRaw taking turns, must come out in call order.
TEST(ConsoleStream, LargeOutputKeepsOrder) {
  FakePlatform platform;
  ConsoleStream console(platform, ConsoleDialect::Dos, false);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string piece = std::to_string(i) + "\r\n";
    console.write(piece);
    console.writeRaw("b");
    expected += piece + "b";
  }
  console.finish();
  EXPECT_EQ(platform.out, expected);
}

}  // namespace
}  // namespace corvelan
