/*
 * Checks how the files of a run are sorted into normal, DOS, NE, linear and PE kinds, and that a
 * run whose files differ in kind ends with exit code 149. Each table row builds its files as
 * bytes, loads them into a SlotRun, runs DetectKinds and compares the exit code and messages, then
 * the common kind and the last file's header offset. Two separate tests look at what OptNONE does
 * to the stored file size and at which messages remain when ExtendedOutput is off. Both settings
 * belong to the run and have to be in place before DetectKinds is called.
 */
#include "exe/kind_detection.h"

#include <gtest/gtest.h>

#include <cctype>

#include "testlib/exe_builder.h"
#include "testlib/slot_run.h"

namespace corvelan::testing {
namespace {

// Expected messages carry these names. Slots count from 1, so F2 is the second file of a row.
const std::string F1 = SlotRun::name(1);
const std::string F2 = SlotRun::name(2);

// Leaves the new header at the builder's default offset, 80h. Several rows depend on that: the
// expected HeaderOffset of 0x80, the patch at 0x82 and the lowered size of 127.
Bytes Pe(std::size_t size = 0x400) { return BuildPe({.entryRva = 0x200, .size = size}); }
Bytes Dos() { return BuildMz({.size = 0x200}); }

// One row of the table. When exitCode is not -1 the run ended early, kind and headerOffset are not
// compared, and the rows merely fill them with DosExe and 0.
struct KindCase {
  const char* label;
  std::vector<Bytes> files;
  // Value given to OptNONE, under which a file with a new header is handled as a DOS EXE.
  bool none;
  int exitCode;  // -1: detection returned
  ExeKind kind;
  std::int32_t headerOffset;  // of the last file
  // Expected in this order, though a row need not list everything: "com then pe" leaves out the
  // closing abort line that "dos then pe" names.
  std::vector<std::string> messages;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the label; otherwise a
// failing row would be shown as a dump of the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class KindCases : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindCases, ClassifiesAndAgrees) {
  const KindCase& c = GetParam();
  SlotRun r(c.files);
  r.run->SetFlag(OptNONE, c.none);
  // Running the detection inside call turns a fatal end into an exit code that can be compared,
  // such as 149; a normal return gives -1.
  EXPECT_EQ(r.call([&] { DetectKinds(*r.run, *r.run, *r.run); }), c.exitCode);
  EXPECT_TRUE(InOrder(r.messages(), c.messages));
  if (c.exitCode == -1) {
    EXPECT_EQ(r.run->CommonKind, c.kind);
    // Slots are numbered from 1, so FileCount is itself the index of the last slot.
    EXPECT_EQ(r.run->Slot(r.run->FileCount).File.HeaderOffset, c.headerOffset);
  }
}

// Takes the image by value, so the caller's bytes stay as they were. The "offset negative" row
// writes 8000h at 3Eh, the upper half of the dword at 3Ch: 80h becomes 80000080h, which is
// negative as a signed offset.
Bytes WithWord(Bytes image, std::size_t offset, std::uint16_t value) {
  Put16(image, offset, value);
  return image;
}

// A recognised new header is expected at its own offset, 80h by default; a file that falls back to
// DOS or normal expects 0. In rows with two files the first one sets the kind and the message
// names the second. With OptNONE the size becomes the header offset less one, 128 - 1 = 127, so
// that the new header no longer counts as part of the file.
INSTANTIATE_TEST_SUITE_P(
    Headers, KindCases,
    ::testing::Values(
        KindCase{"empty", {{}}, false, -1, NormalFile, 0, {F1 + ": is a normal/COM file"}},
        KindCase{"com",
                 {BuildCom({0xB4, 0x4C, 0xCD, 0x21})},
                 false,
                 -1,
                 NormalFile,
                 0,
                 {F1 + ": is a normal/COM file"}},
        KindCase{
            "zm", {BuildMz({.zm = true})}, false, -1, DosExe, 0, {F1 + ": is a DOS executable"}},
        // Shorter than the new-header field: warned about, no new header.
        KindCase{"truncated mz",
                 {Truncated(BuildMz({}), 10)},
                 false,
                 -1,
                 DosExe,
                 0,
                 {"TCVLFile.seek: jump out of file", F1 + ": is a DOS executable"}},
        // Offset at 3Ch equal to the header size, negative, at the end, beyond it.
        KindCase{"ne at header size",
                 {BuildNe({.headerOffset = 0x40, .segmentSectors = {1}})},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        // A PE signature counts wherever the offset lies inside the file.
        KindCase{"pe at header size",
                 {BuildPe({.headerOffset = 0x40, .size = 0x400})},
                 false,
                 -1,
                 PortableExe,
                 0x40,
                 {F1 + ": is a portable executable"}},
        KindCase{"pe inside dos header",
                 {BuildPe({.headerOffset = 0x10, .size = 0x400})},
                 false,
                 -1,
                 PortableExe,
                 0x10,
                 {F1 + ": is a portable executable"}},
        KindCase{"lx inside dos header",
                 {BuildLinear("LX", 0x10)},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"pe signature cut by the end",
                 {Truncated(BuildPe({.headerOffset = 0x40}), 0x42)},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"none with pe inside dos header",
                 {BuildPe({.headerOffset = 0x10, .size = 0x400})},
                 true,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"offset negative",
                 {WithWord(Pe(), 0x3E, 0x8000)},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"offset at end",
                 {BuildMz({.newHeaderOffset = 0x200, .size = 0x200})},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"offset beyond end",
                 {BuildMz({.newHeaderOffset = 0x7FFFFFFF})},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"pe with non-zero second word",
                 {WithWord(Pe(), 0x82, 1)},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"unknown signature",
                 {BuildLinear("XX")},
                 false,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable"}},
        KindCase{"lx",
                 {BuildLinear("LX")},
                 false,
                 -1,
                 LinearExe,
                 0x80,
                 {F1 + ": is a linear executable (ignored)"}},
        KindCase{"le",
                 {BuildLinear("LE")},
                 false,
                 -1,
                 LinearExe,
                 0x80,
                 {F1 + ": is a linear executable (ignored)"}},
        KindCase{"ne",
                 {BuildNe({.segmentSectors = {1}})},
                 false,
                 -1,
                 NewExe,
                 0x80,
                 {F1 + ": is a new executable"}},
        KindCase{"pe", {Pe()}, false, -1, PortableExe, 0x80, {F1 + ": is a portable executable"}},
        KindCase{"pe32+",
                 {BuildPe({.plus = true, .size = 0x400})},
                 false,
                 -1,
                 PortableExe,
                 0x80,
                 {F1 + ": is a portable executable"}},
        // The article is "an" whatever the kind name.
        KindCase{
            "dos then pe",
            {Dos(), Pe()},
            false,
            149,
            DosExe,
            0,
            {F1 + ": is a DOS executable",
             F2 + " is an portable executable. The other files are not.", "Aborting Corvelan"}},
        KindCase{"pe then dos",
                 {Pe(), Dos()},
                 false,
                 149,
                 DosExe,
                 0,
                 {F1 + ": is a portable executable",
                  F2 + " is an DOS EXE. The other files are not.", "Aborting Corvelan"}},
        // Rejected at the signature test, before its new header is read.
        KindCase{"com then pe",
                 {BuildCom({0x90}), Pe()},
                 false,
                 149,
                 DosExe,
                 0,
                 {F2 + " is an DOS EXE. The other files are not."}},
        KindCase{"pe then com",
                 {Pe(), BuildCom({0x90})},
                 false,
                 149,
                 DosExe,
                 0,
                 {F2 + " is an normal file. The other files are not."}},
        KindCase{"ne then lx",
                 {BuildNe({.segmentSectors = {1}}), BuildLinear("LX")},
                 false,
                 149,
                 DosExe,
                 0,
                 {F2 + " is an linear executable. The other files are not."}},
        KindCase{"none with pe",
                 {BuildPe({.headerOffset = 128, .entryRva = 0x200, .size = 10000})},
                 true,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a new executable but treated as a DOS EXE",
                  F1 + ": setting new size: 127", F1 + ": is a DOS executable"}},
        KindCase{"none with dos and pe",
                 {Dos(), Pe()},
                 true,
                 -1,
                 DosExe,
                 0,
                 {F1 + ": is a DOS executable", F2 + ": setting new size: 127",
                  F2 + ": is a DOS executable"}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "pe32+" becomes "pe32_".
      // Labels must still differ after this replacement, because GoogleTest rejects duplicate
      // names.
      std::string name = info.param.label;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for a negative char value.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The reduced size must be stored in the slot's file and not just printed, since later offset
// checks compare against it.
TEST(KindDetection, NoneLowersTheSizeForLaterBounds) {
  SlotRun r({BuildPe({.headerOffset = 128, .entryRva = 0x200, .size = 10000})});
  r.run->SetFlag(OptNONE, true);
  DetectKinds(*r.run, *r.run, *r.run);
  const TCVLFile& file = r.run->Slot(1).File;
  EXPECT_EQ(file.Size, 127);
  // An offset equal to Size still passes. With Size at 127 the first rejected offset is 128,
  // exactly where the new header begins.
  EXPECT_FALSE(file.outOfBounds(127));
  EXPECT_TRUE(file.outOfBounds(128));
}

TEST(KindDetection, ReportsNothingWithoutExtendedOutput) {
  SlotRun r({Pe(), Pe()});
  r.run->ExtendedOutput = false;
  DetectKinds(*r.run, *r.run, *r.run);
  // Compares the whole list, unlike the table rows, so an additional kind message would fail here.
  // The lines about opened files stay even with ExtendedOutput off.
  EXPECT_EQ(r.messages(),
            (std::vector<std::string>{"Opened file \"" + F1 + "\"", "Opened file \"" + F2 + "\""}));
}

}  // namespace
}  // namespace corvelan::testing
