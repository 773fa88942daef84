/*
 * Checks how the start of a DOS program is worked out from its MZ header and how the SETIP and
 * ADDIP options move it. DosEntryOffset folds header size, CS and IP into a file offset,
 * DosEntryPoint reports that offset, and AdjustIp replaces it or halts the run with code 149.
 * Tests with a run detect the file's kind first, because the kind decides whether the IP may be
 * changed. AdjustedStart takes the same decision without a run and returns the reason for a
 * refusal instead of halting.
 */
#include "exe/dos_entry.h"

#include <gtest/gtest.h>

#include "exe/kind_detection.h"
#include "testlib/exe_builder.h"
#include "testlib/slot_run.h"

namespace corvelan::testing {
namespace {

const std::string F1 = SlotRun::name(1);

// Keeps just the leading bytes of the built image, as many as MzHeaderBytes holds, so the offset
// functions can be tested without a file or a run.
MzHeaderBytes Header(std::uint16_t paragraphs, std::uint16_t cs, std::uint16_t ip) {
  const Bytes image = BuildMz({.headerParagraphs = paragraphs, .cs = cs, .ip = ip});
  MzHeaderBytes header{};
  std::copy_n(image.begin(), header.size(), header.begin());
  return header;
}

TEST(DosEntryOffset, FoldsOnceAtOneMegabyte) {
  struct Case {
    std::uint16_t paragraphs, cs, ip;
    std::int32_t offset;
  };
  // The sum is paragraphs * 16 + CS * 16 + IP, with 100000h taken off once when it reaches that
  // value: 20h + 12340h + 10h = 12370h = 74608 stays, while FFFF0h + 10h = 100000h becomes 0.
  const Case cases[] = {
      {2, 0x0000, 0x0000, 32},
      {2, 0x1234, 0x0010, 74608},
      {32, 0xFFF0, 0x0100, 512},  // FFF00h + 200h + 100h = 100200h
      {0, 0xFFFF, 0x0010, 0},     // exactly 1 MiB
      {0, 0xFFFF, 0x000F, 0xFFFFF},
      {0xFFFF, 0xFFFF, 0xFFFF, 0x10FFDF},  // the largest sum 20FFDFh, folded only once
  };
  for (const Case& c : cases) {
    const MzHeaderBytes header = Header(c.paragraphs, c.cs, c.ip);
    EXPECT_EQ(DosHeaderBytes(header), c.paragraphs * 16u);
    EXPECT_EQ(DosEntryOffset(header), c.offset) << std::hex << c.cs << ":" << c.ip;
  }
}

TEST(DosEntryPoint, ReportsCsIpAndTheOffset) {
  struct Case {
    Bytes file;
    std::int32_t position;
    std::string message;
  };
  const Case cases[] = {
      {BuildMz({}), 32, "original CS:IP = 0000h:0000h \xF0 [32 / 0020h]"},
      // Far beyond this 64-byte file: no check here.
      {BuildMz({.cs = 0x1234, .ip = 0x10}), 74608,
       "original CS:IP = 1234h:0010h \xF0 [74608 / 00012370h]"},
      {BuildMz({.headerParagraphs = 32, .cs = 0xFFF0, .ip = 0x100, .size = 0x400}), 512,
       "original CS:IP = FFF0h:0100h \xF0 [512 / 0200h]"},
  };
  for (const Case& c : cases) {
    SlotRun r({c.file});
    DetectKinds(*r.run, *r.run, *r.run);
    EXPECT_EQ(DosEntryPoint(*r.run, *r.run, 1), c.position);
    EXPECT_TRUE(InOrder(r.messages(), {F1 + ": " + c.message}));
  }
}

struct AdjustCase {
  const char* label;
  Bytes file;
  int option;  // OptSETIP, OptADDIP or 0 for neither
  std::int32_t value;
  std::int32_t position;  // given to AdjustIp
  int exitCode;           // -1: AdjustIp returned
  std::int32_t result;
  std::vector<std::string> messages;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AdjustCase; a failing case is then shown by its label rather than as a dump of its bytes.
void PrintTo(const AdjustCase& c, std::ostream* os) { *os << c.label; }

class AdjustIpCases : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustIpCases, MovesOrRejects) {
  const AdjustCase& c = GetParam();
  SlotRun r({c.file});
  DetectKinds(*r.run, *r.run, *r.run);
  // DetectKinds may print lines of its own, so only the lines added after this count are compared.
  const auto before = static_cast<std::ptrdiff_t>(r.messages().size());
  if (c.option != 0) r.run->SetFlag(c.option, true);
  r.run->IpValue = c.value;
  std::int32_t result = 0;
  EXPECT_EQ(r.call([&] { result = AdjustIp(*r.run, *r.run, *r.run, 1, c.position); }), c.exitCode);
  const std::vector<std::string> all = r.messages();
  const std::vector<std::string> added(all.begin() + before, all.end());
  EXPECT_TRUE(InOrder(added, c.messages));
  if (c.messages.empty()) {
    EXPECT_TRUE(added.empty());
  }
  // When AdjustIp halts, the assignment in the lambda never completes and result keeps its initial
  // 0.
  EXPECT_EQ(result, c.exitCode == -1 ? c.result : 0);
}

// There is no MZ signature, so this is treated as a COM file. Its start becomes the option's value
// itself, which may lie at the end, 100, but not at 101.
const Bytes Com100(100, 0x90);
// With CS 0 and the 32-byte header BuildMz makes by default, the entry lies at 32 + ip, hence the
// 288 for an IP of 100h.
Bytes DosIp(std::uint16_t ip) { return BuildMz({.ip = ip, .size = 0x200}); }

// For a DOS EXE the new IP must stay within 0 to FFFFh: 100h - 256 = 0 passes and 100h - 257 = -1
// is refused, FFF0h + 15 passes and FFF0h + 16 is refused. The start is the header size plus the
// new IP, so 32 + 512 = 544. The position passed in does not enter it: dos_addip_to_ffff passes 0
// and gets 65567. Adding 7FFFFFFFh exceeds a signed 32-bit sum and still has to end as too large.
INSTANTIATE_TEST_SUITE_P(
    Files, AdjustIpCases,
    ::testing::Values(
        AdjustCase{"com_untouched", Com100, 0, 50, 0, -1, 0, {}},
        AdjustCase{"com_setip_at_size",
                   Com100,
                   OptSETIP,
                   100,
                   0,
                   -1,
                   100,
                   {F1 + ": Start IP = [100 / 0064h]"}},
        AdjustCase{"com_setip_beyond_size",
                   Com100,
                   OptSETIP,
                   101,
                   0,
                   149,
                   0,
                   {"The new IP of 101 exceeds the filesize of " + F1, "Aborting Corvelan"}},
        AdjustCase{
            "com_addip_sets_too", Com100, OptADDIP, 7, 0, -1, 7, {F1 + ": Start IP = [7 / 0007h]"}},
        AdjustCase{"com_addip_negative",
                   Com100,
                   OptADDIP,
                   -16,
                   0,
                   -1,
                   -16,
                   {F1 + ": Start IP = [-16 / FFF0h]"}},
        AdjustCase{"dos_setip",
                   DosIp(0x100),
                   OptSETIP,
                   512,
                   288,
                   -1,
                   544,
                   {F1 + ": setting IP to 512", F1 + ": starting at [544 / 0220h]"}},
        AdjustCase{"dos_addip_to_zero",
                   DosIp(0x100),
                   OptADDIP,
                   -256,
                   288,
                   -1,
                   32,
                   {F1 + ": adding -256 to IP", F1 + ": starting at [32 / 0020h]"}},
        AdjustCase{"dos_addip_below_zero",
                   DosIp(0x100),
                   OptADDIP,
                   -257,
                   288,
                   149,
                   0,
                   {"The new IP of " + F1 + " exceeds the minimum of 0.", "Aborting Corvelan"}},
        AdjustCase{"dos_addip_to_ffff",
                   DosIp(0xFFF0),
                   OptADDIP,
                   15,
                   0,
                   -1,
                   32 + 0xFFFF,
                   {F1 + ": adding 15 to IP", F1 + ": starting at [65567 / 0001001Fh]"}},
        AdjustCase{"dos_addip_above_ffff",
                   DosIp(0xFFF0),
                   OptADDIP,
                   16,
                   0,
                   149,
                   0,
                   {"The new IP of " + F1 + " exceeds the maximum of 65535.", "Aborting Corvelan"}},
        AdjustCase{"dos_addip_huge",
                   DosIp(0xFFF0),
                   OptADDIP,
                   0x7FFFFFFF,
                   0,
                   149,
                   0,
                   {"The new IP of " + F1 + " exceeds the maximum of 65535."}},
        AdjustCase{
            "pe_setip",
            BuildPe({.entryRva = 0x200, .size = 0x400}),
            OptSETIP,
            0,
            0x200,
            149,
            0,
            {"Cannot change the IP for " + F1 + ". It's no COM or DOS EXE.", "Aborting Corvelan"}},
        AdjustCase{"ne_addip",
                   BuildNe({.segmentSectors = {1}}),
                   OptADDIP,
                   1,
                   0,
                   149,
                   0,
                   {"Cannot change the IP for " + F1 + ". It's no COM or DOS EXE."}},
        AdjustCase{"linear_untouched", BuildLinear("LX"), 0, 0, 0, -1, 0, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AdjustIp, KeepsTheFileIpInTheHeaderCopy) {
  SlotRun r({DosIp(0x100)});
  DetectKinds(*r.run, *r.run, *r.run);
  r.run->SetFlag(OptSETIP, true);
  r.run->IpValue = 0;
  AdjustIp(*r.run, *r.run, *r.run, 1, 0);
  // The start for an IP of 0 would be 32, but the slot's header still yields 32 + 100h = 288, so
  // code that reads the header later sees the IP stored in the file.
  EXPECT_EQ(DosEntryOffset(r.run->Slot(1).MzHeader), 32 + 0x100);
}

}  // namespace
}  // namespace corvelan::testing

namespace corvelan::testing {
namespace {

// From the kind, the header and the settings alone: no run, no console.
TEST(AdjustedStart, GivesTheStartOrWhyNot) {
  // CS 1 behind a 32-byte header: the load image starts at 20h, CS at 30h.
  const MzHeaderBytes header = Header(2, 1, 0xFFF0);
  // A new IP of 10h starts at 30h + 10h = 40h. Adding Fh to FFF0h reaches FFFFh, the last value
  // allowed, and adding -FFF1h gives -1. A refused case has Start 0, which is also a possible
  // offset, so Failure has to be looked at first.
  const struct {
    const char* label;
    ExeKind kind;
    int option;
    std::int32_t value;
    std::int32_t start;
    IpFailure failure;
  } cases[] = {
      {"com at its size", NormalFile, OptSETIP, 100, 100, IpFailure::None},
      {"com beyond its size", NormalFile, OptADDIP, 101, 0, IpFailure::BeyondComFile},
      {"linear executable", LinearExe, OptSETIP, 0, 0, IpFailure::NotComOrDosExe},
      {"portable executable", PortableExe, OptADDIP, 1, 0, IpFailure::NotComOrDosExe},
      {"exe new ip", DosExe, OptSETIP, 0x10, 0x40, IpFailure::None},
      {"exe ip added", DosExe, OptADDIP, 0xF, 0x30 + 0xFFFF, IpFailure::None},
      {"exe ip above FFFFh", DosExe, OptADDIP, 0x10, 0, IpFailure::AboveMaximum},
      {"exe ip below 0", DosExe, OptADDIP, -0xFFF1, 0, IpFailure::BelowMinimum},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.SetFlag(c.option, true);
    settings.IpValue = c.value;
    // The 100 is the file size, which bounds the COM cases but not the EXE ones: the start of 30h
    // + FFFFh lies far beyond it and is accepted.
    const IpAdjustment adjusted = AdjustedStart(c.kind, header, 100, settings);
    EXPECT_EQ(adjusted.Failure, c.failure) << c.label;
    EXPECT_EQ(adjusted.Start, c.start) << c.label;
  }
}

}  // namespace
}  // namespace corvelan::testing
