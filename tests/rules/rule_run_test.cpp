// Whole runs in memory that write rules for built families of every kind:
// each run's libyara self-test proves that the YARA condition finds every
// file's start position from the file's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "engines/yara_engine.h"
#include "testlib/exe_builder.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan::testing {
namespace {

const std::string Yara = "/work/r.yar";
const std::string Clamav = "/work/r.ndb";
const std::string Peid = "/work/r.peid";

// Code the family shares, with one byte that differs per file.
Bytes Code(int variant) {
  return {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, static_cast<std::uint8_t>(0x30 + variant),
          0x56, 0x57, 0x8B, 0x45, 0x08, 0x50, 0xE8, 0x12,
          0x34, 0x00, 0x00, 0xC3};
}

Bytes With(Bytes image, std::size_t at, const Bytes& bytes) {
  Put(image, at, bytes);
  PadTo(image, at + bytes.size() + 64);
  return image;
}

struct RunResult {
  int code;
  std::string out;
  TestRun* t;
};

std::vector<std::string> Words(const std::vector<std::string>& options, std::size_t files,
                               bool clamav = true) {
  std::vector<std::string> words = {"/NOCFG", "/NOPAS", "/NOHEAD", "--yara=" + Yara,
                                    "--peid=" + Peid};
  if (clamav) words.push_back("--clamav=" + Clamav);
  words.insert(words.end(), options.begin(), options.end());
  words.push_back("--");
  for (std::size_t k = 1; k <= files; ++k) words.push_back("/work/f" + std::to_string(k));
  return words;
}

void AddFiles(TestRun& t, const std::vector<Bytes>& files) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    t.fake.addFile("/work/f" + std::to_string(k + 1), files[k]);
  }
}

std::string Matches(std::size_t n) {
  return Bullet("YARA rule matches " + std::to_string(n) + " of " + std::to_string(n) +
                " files at their start positions");
}

bool HasLine(TestRun& t, const std::string& line) {
  for (const std::string& l : t.lines()) {
    if (l == line) return true;
  }
  return false;
}

struct Family {
  const char* what;
  std::vector<std::string> options;
  std::vector<Bytes> files;
  // The file ClamAV finds no entry point in where the loader finds one; the
  // ClamAV self-test then refuses the rules.
  const char* clamavMisses = nullptr;
};

// COM: a near jump, a short jump and a jump if zero to different targets.
std::vector<Bytes> ComJumps() {
  return {With({0xE9, 0x20, 0x00}, 0x23, Code(1)), With({0xEB, 0x30}, 0x32, Code(2)),
          With({0x74, 0x10}, 0x12, Code(3)), With({0xE9, 0xFD, 0x00}, 0x100, Code(4))};
}

// COM: j, a skip, m and f in a chain: EB to 10h, skip 2, MOV SI to 40h + k,
// FF 2E through a pointer at 60h + k to the code.
Bytes ComChain(int k) {
  const auto d = static_cast<std::uint8_t>(k);
  Bytes image = {0xEB, 0x0E};
  const std::uint16_t mov = 0x40 + k - 0x12 + 0x100;
  Put(image, 0x12,
      Bytes{0xBE, static_cast<std::uint8_t>(mov), static_cast<std::uint8_t>(mov >> 8)});
  const std::uint16_t pointer = 0x60 + k + 0x100;
  Put(image, 0x40 + d,
      Bytes{0xFF, 0x2E, static_cast<std::uint8_t>(pointer),
            static_cast<std::uint8_t>(pointer >> 8)});
  // Offset 10h + 16 k in segment 18h: (18h - 10h) * 16 + 10h = 90h, on by 16 k.
  Put16(image, 0x60 + d, static_cast<std::uint16_t>(0x10 + 16 * k));
  Put16(image, 0x62 + d, 0x18);
  return With(image, 0x90 + 16 * static_cast<std::size_t>(k), Code(k));
}

Bytes Dos(std::uint16_t paragraphs, std::uint16_t cs, std::uint16_t ip, const Bytes& code,
          std::size_t at) {
  return With(BuildMz({.headerParagraphs = paragraphs, .cs = cs, .ip = ip, .size = at}), at, code);
}

// A DOS EXE whose entry holds `entry`, then the code at `codeAt`.
Bytes DosJumping(std::uint16_t paragraphs, const Bytes& entry, std::size_t codeAt, int k) {
  const std::size_t start = paragraphs * 16u;
  return With(Dos(paragraphs, 0, 0, entry, start), codeAt, Code(k));
}

// Sizes as a linker writes them: ClamAV maps the entry only into the raw
// data a section holds.
PeSection Sized(PeSection section) {
  section.rawSize = 0x200;
  section.virtualSize = 0x1000;
  return section;
}

Bytes Pe(std::uint32_t headerOffset, std::uint32_t alignment, std::uint32_t rawPointer,
         std::uint32_t entryRva, const Bytes& entry, std::size_t codeAt, int k) {
  Bytes image = BuildPe({.headerOffset = headerOffset,
                         .entryRva = entryRva,
                         .fileAlignment = alignment,
                         .sections = {Sized({.virtualAddress = 0x1000, .rawPointer = 0x200}),
                                      Sized({.virtualAddress = 0x2000, .rawPointer = rawPointer})},
                         .size = 0x600});
  const std::uint32_t rounded = alignment >= 0x200 ? rawPointer & ~0x1FFu : rawPointer;
  const std::size_t at =
      entryRva >= 0x2000 ? rounded + entryRva - 0x2000 : 0x200 + entryRva - 0x1000;
  Put(image, at, entry);
  return With(image, codeAt, Code(k));
}

Bytes Ne(std::uint16_t shift, std::uint16_t sector, std::uint16_t ip, int k) {
  const std::size_t at = (std::size_t{sector} << shift) + ip;
  return With(
      BuildNe({.shift = shift, .cs = 2, .ip = ip, .segmentSectors = {0, sector}, .size = at}), at,
      Code(k));
}

Bytes Near(std::int32_t from, std::int32_t to, std::uint8_t opcode = 0xE9) {
  const auto d = static_cast<std::uint16_t>(to - from - 3);
  return {opcode, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)};
}

Bytes Rel32(std::uint8_t opcode, std::int32_t displacement) {
  const auto d = static_cast<std::uint32_t>(displacement);
  return {opcode, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
          static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
}

// A PE whose entry at `entry` jumps twice 20h on, then by RVA to `target`.
Bytes PeChain(std::uint32_t entry, std::uint32_t target, std::size_t codeAt, int k) {
  const Bytes chain = With(With(Rel32(0xE9, 0x20 - 5), 0x20, Rel32(0xE9, 0x20 - 5)), 0x40,
                           Rel32(0xE9, static_cast<std::int32_t>(target - (entry + 0x45))));
  return Pe(0x80, 0x200, 0x400, entry, chain, codeAt, k);
}

// A PE whose objects lie at `sections`, its entry holding `entry` at file
// offset `entryAt`, the code at `codeAt`.
Bytes PeWith(const std::vector<PeSection>& sections, std::uint32_t entryRva, const Bytes& entry,
             std::size_t entryAt, std::size_t codeAt, int k) {
  const Bytes image =
      BuildPe({.entryRva = entryRva, .fileAlignment = 0x200, .sections = sections, .size = 0x600});
  return With(With(image, entryAt, entry), codeAt, Code(k));
}

TEST(RuleRun, EveryFamilyMatchesAtItsStartPositions) {
  const Family families[] = {
      {"com at 0", {}, {With({}, 0, Code(1)), With({}, 0, Code(2))}},
      {"com, IP set", {"/SETIP40"}, {With({}, 40, Code(1)), With({}, 40, Code(2))}},
      {"com jumps to different targets", {"/MACROj"}, ComJumps()},
      {"com chain j, skip, m, f", {"/MACROj2mf"}, {ComChain(1), ComChain(2), ComChain(3)}},
      {"dos header sizes and CS:IP",
       {},
       {Dos(2, 0, 0x10, Code(1), 0x30), Dos(32, 0x10, 0x20, Code(2), 0x320),
        Dos(32, 0xFFF0, 0x100, Code(3), 0x200)}},
      {"dos: header and CS:IP past two megabytes, folded by one megabyte once",
       {},
       {Dos(0xF100, 0xFFFF, 0xFFFF, Code(1), 0x100FEF),
        Dos(0xF100, 0xFFFF, 0xFFEF, Code(2), 0x100FDF)}},
      {"dos, IP added", {"/ADDIP4"}, {Dos(2, 0, 0x10, Code(1), 0x34), Dos(4, 1, 0, Code(2), 0x54)}},
      {"dos near jump then skip",
       {"/MACROj2"},
       {DosJumping(2, Near(0x20, 0x80), 0x82, 1), DosJumping(4, Near(0x40, 0x200), 0x202, 2)}},
      {"dos long call",
       {"/MACROc"},
       {DosJumping(2, {0x9A, 0x10, 0x00, 0x03, 0x00}, 0x20 + 0x30 + 0x10, 1),
        DosJumping(8, {0x9A, 0x04, 0x00, 0x10, 0x00}, 0x80 + 0x100 + 4, 2)}},
      {"ne shifts 9, 4 and 0",
       {},
       {Ne(9, 2, 0x10, 1), Ne(4, 0x30, 0x08, 2), Ne(0, 0x400, 0x02, 3)}},
      {"linear from the first byte", {}, {BuildLinear("LE"), BuildLinear("LX")}},
      {"pe: aligned, unaligned raw pointer, small file alignment, header inside the dos header",
       {},
       {Pe(0x80, 0x200, 0x400, 0x2010, {}, 0x410, 1), Pe(0x80, 0x200, 0x401, 0x2020, {}, 0x420, 2),
        Pe(0x80, 0x20, 0x2A0, 0x2004, {}, 0x2A4, 3), Pe(0x10, 0x200, 0x400, 0x1008, {}, 0x208, 4)}},
      {"pe rva jump",
       {"/MACROr"},
       {Pe(0x80, 0x200, 0x400, 0x1000, Rel32(0xE9, 0x2010 - 0x1005), 0x410, 1),
        Pe(0x80, 0x200, 0x401, 0x1010, Rel32(0xE9, 0x2030 - 0x1015), 0x430, 2)}},
      {"pe 32-bit call then rva jump",
       {"/MACROkr"},
       {Pe(0x80, 0x200, 0x400, 0x1000,
           With(Rel32(0xE8, 0x20 - 5), 0x20, Rel32(0xE9, 0x2010 - 0x1025)), 0x410, 1),
        Pe(0x80, 0x200, 0x400, 0x1004,
           With(Rel32(0xE8, 0x40 - 5), 0x40, Rel32(0xE9, 0x2030 - 0x1049)), 0x430, 2)}},
      {"pe: object address and raw pointer past 2 GiB, the entry's 32-bit sum wraps",
       {},
       {PeWith({{.virtualAddress = 0x80001000, .rawPointer = 0x80000200}}, 0x1010, {}, 0, 0x210, 1),
        PeWith({{.virtualAddress = 0x89898000, .rawPointer = 0x89898400}}, 0x20, {}, 0, 0x420, 2)},
       "/work/f1"},
      {"pe: an rva jump past 2 GiB wraps to a negative rva, which only a negative object holds",
       {"/MACROr"},
       {PeWith({{.virtualAddress = 0x80000000, .rawPointer = 0x400},
                {.virtualAddress = 0x7FFFFF00, .rawPointer = 0x200}},
               0x7FFFFFF0, Rel32(0xE9, 0x20), 0x2F0, 0x415, 1),
        PeWith({{.virtualAddress = 0x80000000, .rawPointer = 0x400},
                {.virtualAddress = 0x7FFFFF00, .rawPointer = 0x200}},
               0x7FFFFFF0, Rel32(0xE9, 0x30), 0x2F0, 0x425, 2)},
       "/work/f1"},
      {"pe: the entry and two rva jumps, as many object-table lookups as YARA nests",
       {"/MACROrr"},
       {PeChain(0x1000, 0x2010, 0x410, 1), PeChain(0x1004, 0x2030, 0x430, 2)}},
      {"goto", {"/GOTO256"}, {With({}, 256, Code(1)), With({}, 256, Code(2))}},
      {"end under /NONE: in front of the new header where one lies in the file",
       {"/END20", "/NONE"},
       {With(BuildMz({.newHeaderOffset = 0x120, .size = 0x200}), 0x10B, Code(1)),
        Truncated(With(BuildMz({.size = 0x100}), 0x100, Code(2)), 0x114)}},
      {"end",
       {"/END20"},
       {Truncated(With({}, 300, Code(1)), 320), Truncated(With({}, 100, Code(2)), 120)}},
  };
  for (const Family& family : families) {
    if (family.clamavMisses != nullptr) {
      TestRun t(Words(family.options, family.files.size()));
      AddFiles(t, family.files);
      EXPECT_EQ(RunProgram(t.run), 149) << family.what << "\n" << t.out();
      EXPECT_TRUE(HasLine(t, Bullet(std::string("ClamAV self-test failed, no rule files written: "
                                                "the ClamAV signature does not match ") +
                                    family.clamavMisses)))
          << family.what << "\n"
          << t.out();
      EXPECT_FALSE(t.fake.exists(Yara) || t.fake.exists(Clamav) || t.fake.exists(Peid));
    }
    const bool clamav = family.clamavMisses == nullptr;
    TestRun t(Words(family.options, family.files.size(), clamav));
    AddFiles(t, family.files);
    const int code = RunProgram(t.run);
    EXPECT_EQ(code, 0) << family.what << "\n" << t.out();
    EXPECT_TRUE(HasLine(t, Matches(family.files.size()))) << family.what << "\n" << t.out();
    if (clamav) {
      const std::string n = std::to_string(family.files.size());
      EXPECT_TRUE(HasLine(t, Bullet("ClamAV signature matches " + n + " of " + n + " files")))
          << family.what << "\n"
          << t.out();
    }
    EXPECT_TRUE(t.fake.exists(Yara) && t.fake.exists(Peid)) << family.what;
    EXPECT_EQ(t.fake.exists(Clamav), clamav) << family.what;
  }
}

}  // namespace
}  // namespace corvelan::testing

namespace corvelan::testing {
namespace {

// The YARA rule a run writes for the family, or "" when the run failed.
std::string YaraRuleFor(const std::vector<std::string>& options, const std::vector<Bytes>& files) {
  TestRun t(Words(options, files.size()));
  AddFiles(t, files);
  if (RunProgram(t.run) != 0) return "";
  return t.fake.fileText(Yara);
}

bool MatchesAt(const std::string& rule, const Bytes& file, std::int64_t offset) {
  std::string error;
  const auto compiled = YaraRules::Compile(rule, error);
  EXPECT_NE(compiled, nullptr) << error;
  if (compiled == nullptr) return false;
  const YaraScan scan = compiled->scanBuffer(file.data(), file.size());
  for (const YaraMatch& match : scan.Matches) {
    for (const std::int64_t at : match.Offsets.at("$sig")) {
      if (at == offset) return true;
    }
  }
  return false;
}

// A PE condition reads the entry through YARA's pe module where libyara,
// on every input, finds the start there that the loader finds; else from the
// headers, and the rule says which file the module reads otherwise.
TEST(RuleRun, PeConditionsUseThePeModuleWhereItAgrees) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<Bytes> files;
    std::string holds;  // in the rule text
    bool module;
  } cases[] = {
      {"the entry point",
       {},
       {Pe(0x80, 0x200, 0x400, 0x2010, {}, 0x410, 1), Pe(0x80, 0x200, 0x401, 0x2020, {}, 0x420, 2)},
       "    condition:\n        $sig at pe.entry_point\n}\n",
       true},
      {"an rva jump",
       {"/MACROr"},
       {Pe(0x80, 0x200, 0x400, 0x1000, Rel32(0xE9, 0x2010 - 0x1005), 0x410, 1),
        Pe(0x80, 0x200, 0x401, 0x1010, Rel32(0xE9, 0x2030 - 0x1015), 0x430, 2)},
       "pe.rva_to_offset(pe.entry_point_raw + int32(pe.entry_point + 1) + 5)",
       true},
      {"a raw pointer off the file alignment of 10h",
       {},
       {Pe(0x80, 0x200, 0x400, 0x2010, {}, 0x410, 1), Pe(0x80, 0x10, 0x2A8, 0x2004, {}, 0x2AC, 2)},
       "// Entry read from the headers: YARA's pe module finds the start of f2 elsewhere than the "
       "loader does\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ClamAV reads the entry as the module does: its signature would miss.
    TestRun t(Words(c.options, c.files.size(), c.module));
    AddFiles(t, c.files);
    ASSERT_EQ(RunProgram(t.run), 0) << t.out();
    EXPECT_TRUE(HasLine(t, Matches(c.files.size()))) << t.out();
    const std::string rule = t.fake.fileText(Yara);
    EXPECT_NE(rule.find(c.holds), std::string::npos) << rule;
    EXPECT_EQ(rule.find("import \"pe\"\n") != std::string::npos, c.module) << rule;
  }
}

// libclamav proves each way a signature behind an RVA jump is anchored, and
// the run refuses the one ClamAV cannot anchor as tightly as the YARA rule.
TEST(RuleRun, ClamavBehindAMacroAsTightAsTheYaraRuleOrNone) {
  // After the jump, bytes that differ in both halves in every file.
  const auto noise = [](int k) {
    Bytes bytes;
    for (int i = 0; i < 11; ++i)
      bytes.push_back(static_cast<std::uint8_t>(0x11 * (i + 1) + 0x88 * k));
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<Bytes> files;
    std::string line;  // the run's, "" for none
    int code;
  } cases[] = {
      {"the entry's bytes, then a gap",
       {Pe(0x80, 0x200, 0x400, 0x1000, Rel32(0xE9, 0x2010 - 0x1005), 0x410, 1),
        Pe(0x80, 0x200, 0x401, 0x1010, Rel32(0xE9, 0x2030 - 0x1015), 0x430, 2)},
       "ClamAV signature anchored at the entry point's own 16 bytes, then 512 to 528 bytes to the "
       "signature",
       0},
      {"one offset of one section",
       {Pe(0x80, 0x200, 0x400, 0x1000, Rel32(0xE9, 0x2010 - 0x1005), 0x410, 1),
        Pe(0x80, 0x200, 0x400, 0x1004, Rel32(0xE9, 0x2010 - 0x1009), 0x410, 2)},
       "ClamAV signature anchored at S1+16, one offset of one section in every file",
       0},
      {"none: the start lies in front of the entry in one file",
       {Pe(0x80, 0x200, 0x400, 0x1000, With(Rel32(0xE9, 0x2010 - 0x1005), 5, noise(0)), 0x410, 1),
        // A jump back from behind its target: no byte of the distance is shared.
        Pe(0x80, 0x200, 0x400, 0x2100, With(Rel32(0xE9, 0x2030 - 0x2105), 5, noise(1)), 0x430, 2)},
       "No ClamAV signature as tight as the YARA rule: the start lies at another distance from the "
       "entry point in each file, in no one place of one section, and not behind the entry's own "
       "bytes in every file, or those hold no 2 fixed bytes side by side to anchor it with",
       149},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t(Words({"/MACROr"}, c.files.size()));
    AddFiles(t, c.files);
    EXPECT_EQ(RunProgram(t.run), c.code) << t.out();
    EXPECT_TRUE(HasLine(t, Bullet(c.line))) << t.out();
    if (c.code == 0) {
      EXPECT_TRUE(HasLine(t, Bullet("ClamAV signature matches 2 of 2 files"))) << t.out();
    } else {
      EXPECT_FALSE(t.fake.exists(Clamav) || t.fake.exists(Yara));
    }
  }
}

// --append adds the rule to each file that exists, which must still load
// whole in its engine; a name the file holds already, or a file its engine
// refuses (before the work: the fault is in the old rules), leaves every old
// file as it was.
TEST(RuleRun, AppendAddsToEachRuleFileWhole) {
  const std::vector<Bytes> family = {With({}, 0, Code(1)), With({}, 0, Code(2))};
  const std::string oldYara = "rule old { condition: false }\n";
  const std::string oldClamav = "old:0:*:4142434445\n";
  const std::string oldPeid = "[old]\nsignature = 41 42 43\nep_only = false\n";
  const auto run = [&](const std::string& yara, const std::string& clamav,
                       const std::string& name) {
    auto t = std::make_unique<TestRun>(Words({"--append", "--rule-name=" + name}, 2));
    AddFiles(*t, family);
    t->fake.addFile(Yara, yara);
    t->fake.addFile(Clamav, clamav);
    t->fake.addFile(Peid, oldPeid);
    return t;
  };
  {
    SCOPED_TRACE("added");
    const auto t = run(oldYara, oldClamav, "fam");
    ASSERT_EQ(RunProgram(t->run), 0) << t->out();
    EXPECT_TRUE(HasLine(*t, Matches(2))) << t->out();
    EXPECT_TRUE(HasLine(*t, Bullet("ClamAV signature matches 2 of 2 files"))) << t->out();
    EXPECT_TRUE(t->fake.fileText(Yara).starts_with(oldYara + "\n// Written by Corvelan"));
    EXPECT_NE(t->fake.fileText(Yara).find("\nrule fam\n"), std::string::npos);
    EXPECT_TRUE(t->fake.fileText(Clamav).starts_with(oldClamav + "fam:0:0:"));
    EXPECT_TRUE(t->fake.fileText(Peid).starts_with(oldPeid + "\n[fam]\n"));
  }
  const struct {
    const char* what;
    std::string yara, clamav, name, says;
    bool beforeTheWork;  // the whole output is the refusal
  } refused[] = {
      {"a name the files hold", oldYara, oldClamav, "old",
       "The rule name old is taken in /work/r.yar already. Please give another with --rule-name.",
       false},
      {"a YARA file that does not compile", "rule broken { condition: }\n", oldClamav, "fam",
       "The existing rules of /work/r.yar do not compile: error in line 1: syntax error", true},
      {"a ClamAV file that does not load", oldYara, "old:0:*:zz\n", "fam",
       "The existing rules of /work/r.ndb do not load: Problem parsing database at line 1", true},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto t = run(c.yara, c.clamav, c.name);
    EXPECT_EQ(RunProgram(t->run), 149) << t->out();
    if (c.beforeTheWork) {
      EXPECT_EQ(t->out(), Fatal(c.says));
    } else {
      EXPECT_NE(t->out().find(c.says), std::string::npos) << t->out();
    }
    EXPECT_EQ(t->fake.fileText(Yara), c.yara);
    EXPECT_EQ(t->fake.fileText(Clamav), c.clamav);
    EXPECT_EQ(t->fake.fileText(Peid), oldPeid);
  }
}

TEST(RuleRun, ARuleFindsItsFamilyOnly) {
  // DOS EXE family: a new member matches at its own entry; a file with the
  // same bytes where a member has them, but an entry elsewhere, does not.
  const std::string dos =
      YaraRuleFor({}, {Dos(2, 0, 0x10, Code(1), 0x30), Dos(4, 1, 0, Code(2), 0x50)});
  ASSERT_NE(dos, "");
  EXPECT_TRUE(MatchesAt(dos, Dos(8, 2, 4, Code(5), 0xA4), 0xA4));
  Bytes elsewhere = Dos(2, 0, 0x80, Code(5), 0x30);
  EXPECT_FALSE(MatchesAt(dos, elsewhere, 0x30));
  // A near-jump family: the same displacement behind a call (E8h) instead
  // of a jump is another chain and does not match.
  const std::string com = YaraRuleFor(
      {"/MACROj"}, {With(Near(0, 0x40), 0x40, Code(1)), With(Near(0, 0x60), 0x60, Code(2))});
  ASSERT_NE(com, "");
  EXPECT_TRUE(MatchesAt(com, With(Near(0, 0x50), 0x50, Code(3)), 0x50));
  EXPECT_FALSE(MatchesAt(com, With(Near(0, 0x50, 0xE8), 0x50, Code(3)), 0x50));
}

// A PE family with its machine field, and a CLR directory when `dotNet`.
std::vector<Bytes> MachinePe(std::uint16_t machine, bool dotNet) {
  std::vector<Bytes> family;
  for (int k = 1; k <= 2; ++k) {
    Bytes image = Pe(0x80, 0x200, 0x400, 0x1000, Code(k), 0x200, k);
    Put16(image, 0x80 + 4, machine);
    if (dotNet) {
      constexpr std::size_t DirectoryCount = 0x80 + 0x74, ClrDirectory = 0x80 + 0xE8;
      Put16(image, DirectoryCount, 16);
      Put16(image, ClrDirectory, 0x2000);
    }
    family.push_back(image);
  }
  return family;
}

// A 64-bit .NET program: the CLR directory lies behind the header read.
std::vector<Bytes> DotNet64(std::uint32_t entryRva) {
  std::vector<Bytes> family;
  for (int k = 1; k <= 2; ++k) {
    Bytes image = BuildPe({.plus = true,
                           .entryRva = entryRva,
                           .sections = {Sized({.virtualAddress = 0x1000, .rawPointer = 0x200})},
                           .size = 0x600});
    constexpr std::size_t Machine = 0x80 + 4, DirectoryCount = 0x80 + 0x84,
                          ClrDirectory = 0x80 + 0xF8;
    Put16(image, Machine, 0x8664);
    Put16(image, DirectoryCount, 16);
    Put16(image, ClrDirectory, 0x2000);
    family.push_back(With(image, 0x200, Code(k)));
  }
  return family;
}

TEST(RuleRun, SaysHowTheSignatureWasMade) {
  const std::string byteLevel = "Signature made byte by byte: ";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<Bytes> files;
    std::vector<std::string> lines;
    bool clamav = true;
    std::vector<std::string> absent{};
  } cases[] = {
      {".NET: the entry stub is every .NET program's",
       {},
       MachinePe(0x14C, true),
       {"A .NET program enters through the jmp [_CorExeMain] that every .NET program holds: no "
        "entry-point rule tells .NET programs apart"}},
      {"a start elsewhere in a .NET program is no entry-point rule",
       {"/GOTO512"},
       MachinePe(0x14C, true),
       {},
       true,
       {"A .NET program enters through the jmp [_CorExeMain] that every .NET program holds: no "
        "entry-point rule tells .NET programs apart"}},
      {"64-bit .NET with an entry stub",
       {},
       DotNet64(0x1000),
       {"A .NET program enters through the jmp [_CorExeMain] that every .NET program holds: no "
        "entry-point rule tells .NET programs apart"}},
      // ClamAV finds no entry point in such a file, so no ClamAV rule.
      {"64-bit .NET without entry code",
       {},
       DotNet64(0),
       {"A .NET program with entry point 0 has no entry code, the rule is read from its MZ "
        "header: no entry-point rule tells .NET programs apart"},
       false},
      {"a machine that is not x86",
       {},
       MachinePe(0xAA64, false),
       {byteLevel + "the code is not x86 (machine AA64h)"}},
      {"LE from the comparison's start",
       {},
       {With(BuildLinear("LE"), 0x200, Code(1)), With(BuildLinear("LE"), 0x200, Code(2))},
       {byteLevel + "an LE/LX file is read as 32-bit code only from a start /GOTO or /END gives"}},
      {"asked for", {"--byte-wildcards"}, ComJumps(), {byteLevel + "--byte-wildcards is given"}},
      {"files whose instructions part, under /EXT",
       {"/EXT"},
       {Bytes{0x55, 0xB0, 0x01, 0x31, 0xC0, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57, 0xC3},
        Bytes{0x55, 0xB4, 0x02, 0x31, 0xC0, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57, 0xC3}},
       {"the files' instructions part at 1 and meet again at 3"}},
      {"a straight line of one short jump",
       {},
       {With({0xEB, 0x10}, 0x12, Code(1)), With({0xEB, 0x10}, 0x12, Code(2))},
       {"The straight line ends in a jump a macro follows: /MACROj",
        "Signature made of the first 16 bytes as the files hold them: the straight line at the "
        "start has 2 fixed bytes, too few for a rule",
        "The YARA rule follows the jump too: $target, 17 fixed bytes where /MACROj leads"}},
      {"a short jump to code the files do not share",
       {},
       {With({0xEB, 0x10}, 0x12, Code(1)),
        With({0xEB, 0x10}, 0x12, {0xB8, 0x00, 0x4C, 0xCD, 0x21})},
       {"The straight line ends in a jump a macro follows: /MACROj",
        "No second YARA string: where /MACROj leads the files share 2 fixed byte(s), too few"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t(Words(c.options, c.files.size(), c.clamav));
    AddFiles(t, c.files);
    EXPECT_EQ(RunProgram(t.run), 0) << t.out();
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(t, Bullet(line))) << t.out();
    for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(t, Bullet(line))) << t.out();
    EXPECT_TRUE(HasLine(t, Matches(c.files.size()))) << t.out();
  }
}

TEST(RuleRun, ReadingTheCodeAsInstructionsReadsNothingTheByteLevelRuleDoesNot) {
  // A DOS string write whose message moves, a PE family, and a 64-bit .NET
  // one, whose CLR directory lies behind the header read.
  const auto com = [](std::uint8_t message) {
    return With({0xBA, message, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0xC3},
                0x20, Code(message));
  };
  const std::vector<Bytes> families[] = {
      {com(0x20), com(0x28), com(0x30)}, MachinePe(0x14C, false), DotNet64(0x1000)};
  for (const std::vector<Bytes>& files : families) {
    std::vector<ReadCall> reads[2];
    for (const bool decoded : {true, false}) {
      TestRun t(
          Words(decoded ? std::vector<std::string>{} : std::vector<std::string>{"--byte-wildcards"},
                files.size()));
      AddFiles(t, files);
      EXPECT_EQ(RunProgram(t.run), 0) << t.out();
      EXPECT_NE(t.out().find(decoded ? "-bit code" : "--byte-wildcards is given"),
                std::string::npos)
          << t.out();
      // The inputs' reads: the rule files, which differ, are read back too.
      for (const ReadCall& read : t.fake.reads) {
        if (read.path.rfind("/work/f", 0) == 0) reads[decoded].push_back(read);
      }
    }
    EXPECT_FALSE(reads[0].empty());
    EXPECT_TRUE(reads[1] == reads[0]);
  }
}

TEST(RuleRun, DisasmPrintsTheLinesOfTheYaraHexString) {
  // A DOS call whose near call and message move: B4 30 CD 21 E8 rel BA msg B4 09 CD 21 C3.
  const auto program = [](std::uint8_t call, std::uint8_t message) {
    return Bytes{0xB4, 0x30, 0xCD, 0x21, 0xE8, call, 0x00, 0xBA, message, 0x01,
                 0xB4, 0x09, 0xCD, 0x21, 0xC3, 0x00, 0x00, 0x00, 0x00,    0x00};
  };
  const std::vector<std::string> expected = {
      "+0000  B4 30                                         mov ah, 0x30",
      "+0002  CD 21                                         int 0x21",
      "+0004  E8 ?? ??                                      call ????  (2 values)",
      "+0007  BA ?? ??                                      mov dx, ????  (2 values)",
      "+000A  B4 09                                         mov ah, 0x09",
      "+000C  CD 21                                         int 0x21",
      "+000E  C3                                            ret"};
  for (const bool rules : {true, false}) {
    SCOPED_TRACE(rules ? "with a YARA rule" : "without a rule file");
    std::vector<std::string> words =
        rules ? Words({"--disasm"}, 2)
              : std::vector<std::string>{"/NOCFG", "/NOPAS",   "/NOHEAD", "--disasm",
                                         "--",     "/work/f1", "/work/f2"};
    TestRun t(words);
    AddFiles(t, {program(0x10, 0x20), program(0x30, 0x28)});
    ASSERT_EQ(RunProgram(t.run), 0) << t.out();
    const std::vector<std::string> lines = t.lines();
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end()) << t.out();
    EXPECT_EQ(std::vector<std::string>(
                  first, first + std::min<std::ptrdiff_t>(lines.end() - first, expected.size())),
              expected);
    if (!rules) continue;
    // The YARA hex string: the same bytes and texts, one instruction a line.
    const std::string yara = t.fake.fileText(Yara);
    for (const std::string& line : expected) {
      const std::string hex = line.substr(7, 45);
      EXPECT_NE(yara.find(hex + " // " + line.substr(53)), std::string::npos) << yara;
    }
  }
  // Made byte by byte, the signature has no instructions to show: its bytes
  // are shown as the hex string holds them.
  TestRun t(Words({"--disasm", "--byte-wildcards"}, 2));
  AddFiles(t, {program(0x10, 0x20), program(0x30, 0x28)});
  ASSERT_EQ(RunProgram(t.run), 0) << t.out();
  EXPECT_TRUE(HasLine(t, "+0000  B4 30 CD 21 E8 ?0 00 BA 2? 01 B4 09 CD 21 C3 00")) << t.out();
  EXPECT_TRUE(HasLine(t, "+0010  00 00 00 00")) << t.out();
}

TEST(RuleRun, LongSignaturesAreCutForYara) {
  Bytes code(6000);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : code) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  // The Pascal file takes the length, so it stays on here; random bytes are no code.
  std::vector<std::string> words = Words({"/PASLEN5000", "--byte-wildcards"}, 2);
  std::erase(words, std::string("/NOPAS"));
  TestRun t(words);
  AddFiles(t, {code, code});
  ASSERT_EQ(RunProgram(t.run), 0) << t.out();
  EXPECT_TRUE(HasLine(
      t, Bullet("Signature cut to 4096 bytes, the longest hex string YARA matches reliably")));
  EXPECT_TRUE(HasLine(t, Matches(2)));
  EXPECT_NE(t.fake.fileText(Yara).find("// Signature: 4096 fixed and 0 wildcard byte(s)"),
            std::string::npos);
}

TEST(RuleRun, RuleFilesAreCompleteOrAbsent) {
  const std::vector<Bytes> family = {With({}, 0, Code(1)), With({}, 0, Code(2))};
  const auto none = [](TestRun& t) {
    return !t.fake.exists(Yara) && !t.fake.exists(Clamav) && !t.fake.exists(Peid);
  };
  {
    SCOPED_TRACE("too few fixed bytes");
    TestRun t(Words({"--byte-wildcards"}, 2));
    AddFiles(t, {Bytes{1, 2, 3, 4, 5, 6}, Bytes{7, 8, 3, 4, 9, 10}});
    EXPECT_EQ(RunProgram(t.run), 0);
    EXPECT_TRUE(HasLine(t, Bullet("No rules written: the signature has 2 fixed byte(s), at least "
                                  "4 are needed")));
    EXPECT_TRUE(none(t));
  }
  {
    SCOPED_TRACE("a failed write");
    TestRun t(Words({}, 2));
    AddFiles(t, family);
    t.fake.failWrite(StagedPath(Clamav), io::DiskWriteError);
    EXPECT_EQ(RunProgram(t.run), io::DiskWriteError);
    EXPECT_TRUE(none(t));
    EXPECT_EQ(t.fake.openHandles(), 0);
  }
  {
    // No two fixed bytes side by side: ClamAV cannot load it, YARA warns. Byte by
    // byte: these bytes are no code.
    const std::vector<Bytes> weak = {Bytes{0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04, 0x55},
                                     Bytes{0x11, 0xF0, 0x22, 0xF0, 0x33, 0xF0, 0x44, 0xF0, 0x55}};
    const std::string warns = "string \"$sig\" may slow down scanning";
    const struct {
      const char* what;
      std::vector<std::string> words;
      int code;
      std::string line;
    } cases[] = {
        {"ClamAV asked for", Words({"--byte-wildcards"}, 2), 149,
         "No ClamAV signature can be made: ClamAV needs 2 adjacent fixed bytes in a signature, "
         "this one has none"},
        {"YARA alone: the warning kept", Words({"--byte-wildcards"}, 2, false), 0,
         "Warning: YARA warns: " + warns},
        {"YARA alone under --fail-on-warnings",
         Words({"--fail-on-warnings", "--byte-wildcards"}, 2, false), 149,
         "YARA self-test failed, no rule files written: the YARA rule does not compile: warning "
         "in line 19: " +
             warns},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TestRun t(c.words);
      AddFiles(t, weak);
      EXPECT_EQ(RunProgram(t.run), c.code) << t.out();
      EXPECT_TRUE(HasLine(t, Bullet(c.line))) << t.out();
      if (c.code != 0) {
        EXPECT_TRUE(none(t));
        continue;
      }
      EXPECT_NE(t.fake.fileText(Yara).find("// YARA warns: " + warns + "\n"), std::string::npos)
          << t.fake.fileText(Yara);
      EXPECT_TRUE(HasLine(t, Matches(2))) << t.out();
    }
  }
  {
    SCOPED_TRACE("a file that ends inside the header fields its start is read from");
    // Read as zeros here, its CS:IP starts it at 0; a scanner finds no fields there.
    const Bytes cut = {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes whole(0x20, 0);
    whole[0] = 'M';
    whole[1] = 'Z';
    whole[2] = 0x2A;  // 42 bytes in the last and only page
    whole[4] = 1;
    whole[8] = 2;  // header paragraphs: the image starts at 20h
    whole.insert(whole.end(), cut.begin(), cut.end());
    TestRun t(Words({}, 2));
    AddFiles(t, {whole, cut});
    EXPECT_EQ(RunProgram(t.run), 0) << t.out();
    EXPECT_NE(t.out().find("No rules written: "), std::string::npos) << t.out();
    EXPECT_NE(t.out().find(" ends inside the header fields a scanner reads to find its start"),
              std::string::npos)
        << t.out();
    EXPECT_TRUE(none(t));
    EXPECT_EQ(t.fake.openHandles(), 0);
  }
  {
    SCOPED_TRACE("more object-table lookups than YARA nests");
    TestRun t(Words({"/MACROrrr"}, 2));
    AddFiles(t, {PeChain(0x1000, 0x2010, 0x410, 1), PeChain(0x1004, 0x2030, 0x430, 2)});
    EXPECT_EQ(RunProgram(t.run), 0) << t.out();
    EXPECT_TRUE(HasLine(t, Bullet("No rules written: a YARA condition looks up at most 3 RVAs in "
                                  "the object table, this start needs 4")))
        << t.out();
    EXPECT_TRUE(none(t));
  }
  {
    SCOPED_TRACE("more macro commands than a YARA condition follows");
    // Short jumps to the next instruction, one a command, then the code.
    Bytes chain;
    for (int i = 0; i < 7; ++i) chain.insert(chain.end(), {0xEB, 0x00});
    TestRun t(Words({"/MACROjjjjjjj"}, 2));
    AddFiles(t, {With(chain, chain.size(), Code(1)), With(chain, chain.size(), Code(2))});
    EXPECT_EQ(RunProgram(t.run), 0);
    EXPECT_TRUE(HasLine(t, Bullet("No rules written: a YARA condition follows at most 6 macro "
                                  "commands, the macro has 7")))
        << t.out();
    EXPECT_TRUE(none(t));
  }
  // Ctrl-Break at every platform call of a run: it either ends with all
  // three files written or with none of them, and no file left open.
  for (int calls = 1;; ++calls) {
    TestRun t(Words({}, 2));
    AddFiles(t, family);
    t.fake.interruptAfterCalls(calls);
    const int code = RunProgram(t.run);
    if (code == 0) {
      EXPECT_TRUE(t.fake.exists(Yara) && t.fake.exists(Clamav) && t.fake.exists(Peid));
      break;
    }
    EXPECT_EQ(code, 255) << calls;
    EXPECT_TRUE(none(t)) << "break after " << calls << " calls";
    EXPECT_EQ(t.fake.openHandles(), 0) << "break after " << calls << " calls";
  }
}

}  // namespace
}  // namespace corvelan::testing

namespace corvelan::testing {
namespace {

// COM programs of two starts with one that shares neither: bytes behind the
// code differ in every file, so that nothing but the code can join them.
Bytes StartedWith(const Bytes& code, int file) {
  Bytes image = code;
  for (int i = 0; image.size() < 96; ++i) {
    image.push_back(static_cast<std::uint8_t>(i * 13 + file * 37));
  }
  return image;
}

TEST(RuleRun, GroupsOfFilesThatShareNoSignatureGetARuleEach) {
  // mov ah,30h; int 21h; mov dx,msg; mov ah,9; int 21h; ret
  const Bytes dosCall = {0xB4, 0x30, 0xCD, 0x21, 0xBA, 0x20, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xC3};
  // push cs; pop ds; mov ax,4C01h; int 21h
  const Bytes exitCall = {0x0E, 0x1F, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 0x90, 0x90, 0xC3};
  const Bytes odd = {0x31, 0xC0, 0x40, 0xC3};
  const struct Case {
    const char* what;
    std::vector<Bytes> codes;
    std::vector<std::string> groupLines;
    std::string leftOut;
    std::vector<std::string> rules;  // the YARA file's, in order
  } cases[] = {
      {"two starts among each other, an odd file between",
       {dosCall, exitCall, dosCall, odd, exitCall},
       {"group 1 of 2, 10 fixed bytes: /work/f1, /work/f3",
        "group 2 of 2, 10 fixed bytes: /work/f2, /work/f5"},
       "/work/f4",
       {"r_g1", "r_g2", "r"}},
      {"one group and the odd file",
       {odd, exitCall, exitCall},
       {"group 1 of 1, 10 fixed bytes: /work/f2, /work/f3"},
       "/work/f1",
       {"r_g1", "r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> files;
    for (std::size_t k = 0; k < c.codes.size(); ++k) {
      files.push_back(StartedWith(c.codes[k], static_cast<int>(k)));
    }
    for (const bool groups : {false, true}) {
      std::vector<std::string> options = {"--rule-name=r"};
      if (groups) options.push_back("--groups");
      TestRun t(Words(options, files.size()));
      AddFiles(t, files);
      ASSERT_EQ(RunProgram(t.run), 0) << t.out();
      for (const std::string& line : c.groupLines) EXPECT_TRUE(HasLine(t, Bullet(line))) << t.out();
      EXPECT_TRUE(HasLine(
          t, Bullet(c.leftOut + " fits no group" + (groups ? ", left out of the rules" : ""))))
          << t.out();
      EXPECT_EQ(t.fake.exists(Yara), groups);
      EXPECT_EQ(t.fake.exists(Clamav), groups);
      EXPECT_EQ(t.fake.exists(Peid), groups);
      if (!groups) continue;
      const std::string yara = t.fake.fileText(Yara);
      std::vector<std::string> names;
      for (std::size_t at = yara.find("\nrule "); at != std::string::npos;
           at = yara.find("\nrule ", at + 1)) {
        names.push_back(yara.substr(at + 6, yara.find('\n', at + 1) - at - 6));
      }
      EXPECT_EQ(names, c.rules) << yara;
      EXPECT_NE(yara.find("any of (r_g1"), std::string::npos) << yara;
      for (std::size_t g = 1; g < c.rules.size(); ++g) {
        const std::string name = c.rules[g - 1];
        EXPECT_NE(t.fake.fileText(Clamav).find(name + ":0:"), std::string::npos);
        EXPECT_NE(t.fake.fileText(Peid).find("[" + name + "]"), std::string::npos);
      }
      EXPECT_TRUE(
          HasLine(t, Bullet("r: YARA rule matches " + std::to_string(files.size() - 1) + " of " +
                            std::to_string(files.size() - 1) + " files, those of every group")))
          << t.out();
    }
  }
}

}  // namespace
}  // namespace corvelan::testing
