#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace corvelan {
namespace {

// What the engines are told when their library is missing or lacks a function.
TEST(SharedLibrary, NamesWhatIsMissing) {
  SharedLibrary missing("libcorvelan-absent.so.7");
  EXPECT_FALSE(missing.isOpen());
  EXPECT_NE(missing.error().find("libcorvelan-absent.so.7"), std::string::npos) << missing.error();
  EXPECT_EQ(missing.symbol("strlen"), nullptr);

  SharedLibrary libc("libc.so.6");
  ASSERT_TRUE(libc.isOpen()) << libc.error();
  decltype(&std::strlen) length = nullptr;
  libc.take(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_TRUE(libc.error().empty());
  EXPECT_EQ(libc.symbol("corvelan_absent_function"), nullptr);
  EXPECT_EQ(libc.error(), "libc.so.6 has no corvelan_absent_function");
}

}  // namespace
}  // namespace corvelan
