/*
 * Checks the block-wise comparison walk in two ways. Prepare sets up a run with opened files,
 * ReportCompareTotal is called for the total, and then either CompareFiles or the byte-by-byte
 * PlainWalk goes over them. Walk gathers the result as an Outcome, and for random files both walks
 * must give equal ones. The fixed cases spell out bullet lines and counters for block borders,
 * empty input and the stop rules. Options, opening, total and walk keep this order because later
 * steps read what earlier ones leave in the Run.
 */
#include "compare/compare_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "compare/listing.h"
#include "compare/pascal_file.h"
#include "support/console.h"
#include "support/text.h"
#include "testlib/binary_runner.h"
#include "testlib/messages.h"
#include "testlib/test_run.h"

namespace corvelan {
namespace {

using testing::Bullet;
using testing::BulletPrefix;
using testing::TestRun;
using Bytes = std::vector<std::uint8_t>;

const std::string Pas = "/work/_outexe.inc";

std::string Name(int k) { return "/work/f" + std::to_string(k); }

// Opens the files into slots 1..n and seeks each to its start, as the
// earlier phases would; the Pascal file is opened when its output is on.
void Prepare(TestRun& t, const std::vector<Bytes>& files, const std::vector<std::int32_t>& starts,
             const std::function<void(Run&)>& options) {
  Run& run = t.run;
  // Options come first because the OptNOPAS test below reads what they set; a flag set later would
  // not keep the Pascal file closed.
  options(run);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    t.fake.addFile(Name(k), files[i]);
    run.FileCount = run.OpenedCount = k;
    run.Slot(k).File.open(run, Name(k));
    // The list of starts may be shorter than the files; a missing start counts as 0.
    const std::int32_t start = i < starts.size() ? starts[i] : 0;
    run.Slot(k).File.seek(start);
    // A start beyond the end leaves a negative rest: position 11 in a 10-byte file gives BytesLeft
    // = -1.
    run.Slot(k).BytesLeft = run.Slot(k).File.Size - start;
  }
  if (!run.Flag(OptNOPAS)) OpenPasFile(run, run, run, run);
  t.fake.out.clear();
}

// The walk as plainly as it can be written: one position after the other.
// The real walk must give the same counters, output and Pascal file.
void PlainWalk(Run& run) {
  run.PasEntryCount = 0;
  run.PasLineCount = 0;
  run.MatchCount = run.EqualCount = run.MismatchCount = 0;
  run.FirstEqualPos = -1;
  run.BlockBase = 0;
  for (;;) {
    std::int32_t size = 4096;
    // A total of 100 limits the block to 100 bytes, a negative total sets no limit. The loop below
    // lowers the size further to the fewest bytes a file delivered.
    if (run.CompareTotal >= 0 && run.CompareTotal < size) size = run.CompareTotal;
    for (int k = 1; k <= run.FileCount; ++k) {
      TCVLFile& file = run.Slot(k).File;
      // Taken before readBlock moves Position: the second block of a 4,097-byte file is reported
      // as read at 4096, not at its end.
      const std::int32_t p = file.Position;
      file.readBlock();
      size = std::min<std::int32_t>(size, file.Buffer.Count);
      FileMessage(run, run, k,
                  "read " + DecText(file.Buffer.Count) + " byte(s) at " + file.positionText(p));
    }
    run.BlockSize = static_cast<std::uint16_t>(size);
    VerboseBullet(run, "Now comparing " + DecText(run.BlockSize) + " byte(s)");
    VerboseBullet(run, RuleLine());
    for (;;) {
      bool has = true;
      for (int k = 1; k <= run.FileCount; ++k) {
        // Every buffer steps on even after one has run out, which keeps their indexes in step. The
        // block ends with the shortest: with 4096 and 100 bytes the last position compared is 99.
        run.Slot(k).File.Buffer.nextByte();
        has = has && run.Slot(k).File.Buffer.hasByte();
      }
      if (!has) break;
      // The first byte of a block has Index 1 and so lands on BlockBase itself. Positions count
      // from where the walk began, not from the start of a file.
      run.ComparePos = run.BlockBase + run.Slot(1).File.Buffer.Index - 1;
      // Comparing neighbours is enough, because equality carries over from file to file. With a
      // single file the loop does not run and the position counts as equal.
      bool equal = true;
      for (int k = 2; k <= run.FileCount && equal; ++k) {
        equal = run.Slot(k).File.Buffer.currentByte() == run.Slot(k - 1).File.Buffer.currentByte();
      }
      for (int k = 1; k <= run.FileCount; ++k) {
        FileSlot& slot = run.Slot(k);
        // Keeps the first WalkKeep bytes of each file, whether they are equal or not; 0 keeps
        // none.
        if (std::cmp_less(slot.WalkBytes.size(), run.WalkKeep)) {
          slot.WalkBytes.push_back(slot.File.Buffer.currentByte());
        }
      }
      const std::uint8_t byte = run.Slot(1).File.Buffer.currentByte();
      const bool diff = run.Flag(OptDIFF);
      // Under /DIFF equal bytes are not counted, so EqualCount stays 0 and FirstEqualPos stays -1;
      // the matches are then the differing bytes.
      if (equal && !diff) {
        if (run.EqualCount == 0) run.FirstEqualPos = run.ComparePos;
        ++run.EqualCount;
      }
      if (!equal) ++run.MismatchCount;
      if (equal != diff) ++run.MatchCount;
      if (!diff) {
        if (equal) ListEqualRun(run, run, &byte, run.ComparePos, 1);
        // A mismatch is written too, as MagicByte, so that the entries of the Pascal file stay
        // lined up with the positions.
        if (!run.Flag(OptNOPAS)) WritePasEntry(run, run, equal ? byte : run.MagicByte);
      } else if (!equal) {
        // Offset and position drift apart after the first block: position 4096 sits at buffer
        // offset 0.
        ListDifferenceRun(run, run, run, run.Slot(1).File.Buffer.Index - 1u, run.ComparePos, 1);
      }
      // Stands before the stop rules because it ends the walk without a message. With PasLength 80
      // it is met at the 81st entry. Under /DIFF no entry is written, so the count stays 0 and the
      // walk goes on.
      if (run.Flag(OptNOCON) && run.PasEntryCount > run.PasLength) return;
      // The order of the three rules decides which message appears when several are met at one
      // position, as the first one returns.
      if (run.Flag(OptSTOPM) && run.MatchCount >= run.StopMValue) {
        return VerboseBullet(run, "Stop comparing after match " + DecText(run.StopMValue));
      }
      if (run.Flag(OptSTOPE) && run.MismatchCount >= run.StopEValue) {
        return VerboseBullet(run, "Stop comparing after mismatch byte " + DecText(run.StopEValue));
      }
      // StopBValue counts bytes while ComparePos starts at 0, so a value of 100 stops at position
      // 99.
      if (run.Flag(OptSTOPB) && run.ComparePos >= run.StopBValue - 1) {
        return VerboseBullet(run, "Stop comparing after byte " + DecText(run.StopBValue));
      }
    }
    run.BlockBase += run.BlockSize;
    for (int k = 1; k <= run.FileCount; ++k) {
      const TCVLFile& file = run.Slot(k).File;
      // One file at its end finishes the walk for all. Without the Position test a 4,096-byte file
      // would bring a second, empty block with its messages.
      if (file.Buffer.Count < 4096 || file.Position >= file.Size) return;
    }
  }
}

// Compared as a whole by the defaulted operator, so a field added here takes part in the random
// test by itself.
struct Outcome {
  std::string out, pas;
  std::int32_t equal, firstEqual, mismatch, match, entries;
  std::vector<Bytes> kept;  // the walk's bytes of each file for the rules
  bool operator==(const Outcome&) const = default;
};

Outcome Walk(const std::vector<Bytes>& files, const std::vector<std::int32_t>& starts,
             const std::function<void(Run&)>& options, bool plain = false, bool host = false) {
  TestRun t({}, host ? TestRun::Dialect::Host : TestRun::Dialect::Dos);
  Prepare(t, files, starts, options);
  ReportCompareTotal(t.run, t.run, t.run, t.run);
  plain ? PlainWalk(t.run) : CompareFiles(t.run, t.run, t.run, t.run);
  // The text is read from the final path below, so the file has to be closed first; with OptNOPAS
  // none was opened.
  if (t.run.PasFileOpen) ClosePasFile(t.run);
  Run& r = t.run;
  std::vector<Bytes> kept;
  for (int k = 1; k <= r.FileCount; ++k) kept.push_back(r.Slot(k).WalkBytes);
  return {t.out(),         t.fake.exists(Pas) ? t.fake.fileText(Pas) : "",
          r.EqualCount,    r.FirstEqualPos,
          r.MismatchCount, r.MatchCount,
          r.PasEntryCount, kept};
}

// Files that agree in runs of random length, so that both kinds of run,
// block borders and stop rules meet in every combination; now and then a
// pair long enough that the walk crosses the end of a piece read ahead.
std::vector<Bytes> RandomFamily(std::mt19937& random) {
  const bool pastReadAhead = random() % 100 == 0;
  const int count = pastReadAhead ? 2
                    : std::uniform_int_distribution<int>(1, 10)(random) > 8
                        ? 10
                        : std::uniform_int_distribution<int>(1, 4)(random);
  const std::size_t length = pastReadAhead
                                 ? ReadAheadSize + random() % 20000
                                 : std::uniform_int_distribution<std::size_t>(0, 9000)(random);
  const double change = std::uniform_real_distribution<double>(0, 1)(random) < 0.3 ? 0.9 : 0.05;
  Bytes base(length);
  for (auto& b : base) b = static_cast<std::uint8_t>(random());
  std::vector<Bytes> files;
  for (int k = 0; k < count; ++k) {
    Bytes file = base;
    // The first file stays equal to base, apart from a possibly shorter end. In the others a 2%
    // chance per byte switches changing on or off, which gives stretches of about 50 bytes.
    std::bernoulli_distribution flip(k == 0 ? 0.0 : change), run(0.02);
    bool changing = false;
    for (auto& b : file) {
      if (run(random)) changing = !changing;
      // The mask is 1 to 255 and never 0, so a byte picked for change really differs from base.
      if (changing && flip(random)) b = static_cast<std::uint8_t>(b ^ (1 + random() % 255));
    }
    // About a third of the files lose up to 4,999 bytes at the end. The min keeps the unsigned
    // subtraction from wrapping when the file is shorter than that.
    file.resize(length - std::min<std::size_t>(length, random() % 3 == 0 ? random() % 5000 : 0));
    files.push_back(file);
  }
  return files;
}

TEST(CompareLoop, RunsAtOnceGiveWhatPositionsOneByOneGive) {
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    // Files, starts and options come from this one generator, so the seed in the failure message
    // is enough to repeat a case with the same standard library.
    std::mt19937 random(seed);
    const auto files = RandomFamily(random);
    std::vector<std::int32_t> starts;
    for (const auto& f : files) {
      // Adding 2 lets the start reach the end of the file and one byte past it, and avoids a
      // remainder by 0 for an empty file.
      starts.push_back(random() % 4 == 0 ? static_cast<std::int32_t>(random() % (f.size() + 2))
                                         : 0);
    }
    const unsigned flags = random();
    const std::int32_t stopB = 1 + random() % 9000, stopE = 1 + random() % 3000,
                       stopM = 1 + random() % 6000;
    const std::int32_t pasLength = 1 + random() % 100;
    const std::int32_t keep = random() % 3 == 0 ? 0 : 1 + random() % 6000;
    const bool host = random() % 4 == 0;
    const auto options = [&](corvelan::Run& run) {
      run.ExtendedOutput = flags & 1;
      run.SetFlag(OptDIFF, flags & 2);
      // /DIFF turns NOPAS on only from the command line; from the
      // configuration file it leaves the Pascal output on.
      run.SetFlag(OptNOPAS, (flags & 4) || ((flags & 2) && (flags & 512)));
      run.SetFlag(OptNOCON, (flags & 8) && !(flags & 4));
      run.SetFlag(OptBIN, (flags & 16) && !(flags & 2));
      run.SetFlag(OptNODIS, (flags & 32) || (flags & 16));
      run.SetFlag(OptSTOPB, flags & 64);
      run.SetFlag(OptSTOPE, flags & 128);
      run.SetFlag(OptSTOPM, flags & 256);
      run.StopBValue = stopB;
      run.StopEValue = stopE;
      run.StopMValue = stopM;
      run.PasLength = pasLength;
      run.WalkKeep = keep;
      run.MagicByte = static_cast<std::uint8_t>(flags >> 16);
    };
    ASSERT_EQ(Walk(files, starts, options, false, host), Walk(files, starts, options, true, host))
        << "seed " << seed << " flags " << (flags & 1023);
  }
}

struct Edge {
  const char* what;
  std::vector<Bytes> files;
  std::function<void(Run&)> options;
  std::vector<std::string> messages;  // every bullet line of the walk, in order
  std::int32_t equal, firstEqual, mismatch, match;
};

Bytes Filled(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

// Bytes that differ from `base` at the listed positions.
Bytes Changed(Bytes base, std::initializer_list<std::size_t> at) {
  // One higher always differs, as 255 wraps to 0. The positions must lie inside base.
  for (const std::size_t p : at) base[p] = static_cast<std::uint8_t>(base[p] + 1);
  return base;
}

// The caller supplies the position text because its width varies: 4 hex digits for the small
// files, 8 for the 70,000-byte ones.
std::string Read(int k, std::int32_t count, const std::string& at) {
  return Bullet(Name(k)) + ": read " + std::to_string(count) + " byte(s) at [" + at + "]";
}

const std::string Rule = Bullet(std::string(76, '\xC4'));

// Each case gets its own TestRun. Tracing /STOPM 3: bytes 0 and 2 differ, so the matches are
// positions 1, 3 and 4, and the walk ends there with firstEqual 1 and mismatch 2.
TEST(CompareLoop, CountsAndEndsAsTheRulesSay) {
  const auto none = [](corvelan::Run&) {};
  const Bytes ten = Filled(10, 0x90);
  const Bytes page = Filled(4096, 1), pagePlus = Filled(4097, 1);
  const Bytes wide = Filled(70000, 7);
  const Edge cases[] = {
      {"the 10-byte pair",
       {ten, ten},
       none,
       {Bullet("Comparing 10 bytes total"), Read(1, 10, "0 / 0000h"), Read(2, 10, "0 / 0000h"),
        Bullet("Now comparing 10 byte(s)"), Rule},
       10,
       0,
       0,
       10},
      {"4,096 left: no second block",
       {page, page},
       none,
       {Bullet("Comparing 4096 bytes total"), Read(1, 4096, "0 / 0000h"),
        Read(2, 4096, "0 / 0000h"), Bullet("Now comparing 4096 byte(s)"), Rule},
       4096,
       0,
       0,
       4096},
      {"4,097 left: a block of one",
       {pagePlus, Changed(pagePlus, {4096})},
       none,
       {Bullet("Comparing 4097 bytes total"), Read(1, 4096, "0 / 0000h"),
        Read(2, 4096, "0 / 0000h"), Bullet("Now comparing 4096 byte(s)"), Rule,
        Read(1, 1, "4096 / 1000h"), Read(2, 1, "4096 / 1000h"), Bullet("Now comparing 1 byte(s)"),
        Rule},
       4096,
       0,
       1,
       4096},
      {"4,096 against 100",
       {page, Filled(100, 1)},
       none,
       {Bullet("Comparing 100 bytes total"), Read(1, 4096, "0 / 0000h"), Read(2, 100, "0 / 0000h"),
        Bullet("Now comparing 100 byte(s)"), Rule},
       100,
       0,
       0,
       100},
      {"a single file",
       {Changed(ten, {3})},
       none,
       {Bullet("Comparing 10 bytes total"), Read(1, 10, "0 / 0000h"),
        Bullet("Now comparing 10 byte(s)"), Rule},
       10,
       0,
       0,
       10},
      {"a total of 1",
       {Filled(1, 5), Filled(1, 6)},
       none,
       {Bullet("Comparing 1 byte total"), Read(1, 1, "0 / 0000h"), Read(2, 1, "0 / 0000h"),
        Bullet("Now comparing 1 byte(s)"), Rule},
       0,
       -1,
       1,
       0},
      {"an empty file",
       {ten, {}},
       none,
       {Bullet("Comparing 0 bytes total"), Read(1, 10, "0 / 0000h"), Read(2, 0, "0 / 0000h"),
        Bullet("Now comparing 0 byte(s)"), Rule},
       0,
       -1,
       0,
       0},
      {"/STOPB 1",
       {ten, ten},
       [](corvelan::Run& r) { r.SetFlag(OptSTOPB, true), r.StopBValue = 1; },
       {Bullet("Comparing 1 byte total"), Read(1, 10, "0 / 0000h"), Read(2, 10, "0 / 0000h"),
        Bullet("Now comparing 1 byte(s)"), Rule, Bullet("Stop comparing after byte 1")},
       1,
       0,
       0,
       1},
      {"/STOPB 100 caps the total",
       {Filled(500, 3), Filled(500, 3)},
       [](corvelan::Run& r) { r.SetFlag(OptSTOPB, true), r.StopBValue = 100; },
       {Bullet("Comparing 100 bytes total"), Read(1, 500, "0 / 0000h"), Read(2, 500, "0 / 0000h"),
        Bullet("Now comparing 100 byte(s)"), Rule, Bullet("Stop comparing after byte 100")},
       100,
       0,
       0,
       100},
      {"/STOPE 1",
       {ten, Changed(ten, {4, 6})},
       [](corvelan::Run& r) { r.SetFlag(OptSTOPE, true), r.StopEValue = 1; },
       {Bullet("Comparing 10 bytes total"), Read(1, 10, "0 / 0000h"), Read(2, 10, "0 / 0000h"),
        Bullet("Now comparing 10 byte(s)"), Rule, Bullet("Stop comparing after mismatch byte 1")},
       4,
       0,
       1,
       4},
      {"/STOPM 3",
       {ten, Changed(ten, {0, 2})},
       [](corvelan::Run& r) { r.SetFlag(OptSTOPM, true), r.StopMValue = 3; },
       {Bullet("Comparing 10 bytes total"), Read(1, 10, "0 / 0000h"), Read(2, 10, "0 / 0000h"),
        Bullet("Now comparing 10 byte(s)"), Rule, Bullet("Stop comparing after match 3")},
       3,
       1,
       2,
       3},
      {"/STOPM 3 under /DIFF",
       {ten, Changed(ten, {0, 2, 7, 8})},
       [](corvelan::Run& r) {
         // Under /DIFF the differences are the matches: 0, 2 and 7 make three, so the one at 8 is
         // not reached.
         r.SetFlag(OptSTOPM, true), r.StopMValue = 3, r.SetFlag(OptDIFF, true),
                                    r.SetFlag(OptNOPAS, true);
       },
       {Bullet("Comparing 10 bytes total"), Read(1, 10, "0 / 0000h"), Read(2, 10, "0 / 0000h"),
        Bullet("Now comparing 10 byte(s)"), Rule, Bullet("Stop comparing after match 3")},
       0,
       -1,
       3,
       3},
      {"three rules at one position: /STOPM speaks",
       {ten, Changed(ten, {1})},
       [](corvelan::Run& r) {
         // Position 1 is the first difference and also the second byte, so the three limits are
         // met there together.
         r.SetFlag(OptSTOPM, true), r.StopMValue = 1;
         r.SetFlag(OptSTOPE, true), r.StopEValue = 1;
         r.SetFlag(OptSTOPB, true), r.StopBValue = 2;
         r.SetFlag(OptDIFF, true), r.SetFlag(OptNOPAS, true);
       },
       {Bullet("Comparing 2 bytes total"), Read(1, 10, "0 / 0000h"), Read(2, 10, "0 / 0000h"),
        Bullet("Now comparing 2 byte(s)"), Rule, Bullet("Stop comparing after match 1")},
       0,
       -1,
       1,
       1},
      {"/NOCON: 81 positions, silently, before /STOPB",
       {wide, wide},
       [](corvelan::Run& r) {
         // Byte 81 is also the 81st Pascal entry. Both rules are met at once, and the missing stop
         // message shows that /NOCON goes first.
         r.SetFlag(OptNOCON, true), r.SetFlag(OptSTOPB, true), r.StopBValue = 81;
       },
       {Bullet("Comparing 81 bytes total"), Read(1, 4096, "0 / 00000000h"),
        Read(2, 4096, "0 / 00000000h"), Bullet("Now comparing 81 byte(s)"), Rule},
       81,
       0,
       0,
       81},
      {"/NOCON never stops /DIFF",
       {Filled(200, 1), Filled(200, 2)},
       [](corvelan::Run& r) {
         // Without Pascal entries the /NOCON limit has nothing to count, so the walk covers the
         // full 200 positions.
         r.SetFlag(OptNOCON, true), r.SetFlag(OptDIFF, true), r.SetFlag(OptNOPAS, true);
       },
       {Bullet("Comparing 200 bytes total"), Read(1, 200, "0 / 0000h"), Read(2, 200, "0 / 0000h"),
        Bullet("Now comparing 200 byte(s)"), Rule},
       0,
       -1,
       200,
       200},
  };
  for (const Edge& c : cases) {
    TestRun t;
    Prepare(t, c.files, {}, [&](corvelan::Run& r) {
      r.ExtendedOutput = true;
      c.options(r);
    });
    ReportCompareTotal(t.run, t.run, t.run, t.run);
    CompareFiles(t.run, t.run, t.run, t.run);
    std::vector<std::string> messages;
    for (const std::string& line : t.lines()) {
      // Listing lines share the output and are skipped; the expected messages hold bullet lines
      // only.
      if (line.rfind(BulletPrefix, 0) == 0) messages.push_back(line);
    }
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(t.run.EqualCount, c.equal) << c.what;
    EXPECT_EQ(t.run.FirstEqualPos, c.firstEqual) << c.what;
    EXPECT_EQ(t.run.MismatchCount, c.mismatch) << c.what;
    EXPECT_EQ(t.run.MatchCount, c.match) << c.what;
  }
}

TEST(CompareLoop, AStartAtTheEndComparesNothing) {
  TestRun t;
  // The first file starts at its end and delivers 0 bytes, yet both files are still read once and
  // an empty block is announced.
  Prepare(t, {Filled(10, 1), Filled(10, 1)}, {10, 0},
          [](corvelan::Run& r) { r.ExtendedOutput = true; });
  ReportCompareTotal(t.run, t.run, t.run, t.run);
  CompareFiles(t.run, t.run, t.run, t.run);
  EXPECT_EQ(t.lines(), (std::vector<std::string>{Bullet("Comparing 0 bytes total"),
                                                 Read(1, 0, "10 / 000Ah"), Read(2, 10, "0 / 0000h"),
                                                 Bullet("Now comparing 0 byte(s)"), Rule}));
  EXPECT_EQ(t.run.FirstEqualPos, -1);
  EXPECT_EQ(t.run.PasEntryCount, 0);
}

TEST(CompareLoop, ALoweredSizeEndsTheWalkAfterTheTotal) {
  // Bytes beyond a lowered Size are delivered by the file but lie outside
  // what may be compared: the walk ends after CompareTotal positions, also
  // when that is in the middle of a later block.
  for (const std::int32_t lowered : {3, 4096, 5000}) {
    TestRun t;
    Prepare(t, {Filled(9000, 1), Filled(9000, 1)}, {},
            [](corvelan::Run& r) { r.SetFlag(OptNOPAS, true); });
    // Size changes after opening, so BytesLeft, which Prepare computed from 9000, has to follow by
    // hand.
    t.run.Slot(2).File.Size = lowered;
    t.run.Slot(2).BytesLeft = lowered;
    ReportCompareTotal(t.run, t.run, t.run, t.run);
    CompareFiles(t.run, t.run, t.run, t.run);
    EXPECT_EQ(t.run.EqualCount, lowered);
    const std::string last = DecText(lowered - 1);
    // The first 16 characters are the position column and its hex form. For 5000 the last line has
    // to begin with " 4999 (00001387)".
    EXPECT_EQ(t.lines().back().substr(0, 16),
              std::string(5 - last.size(), ' ') + last + " (" + HexLong(lowered - 1) + ")");
  }
}

}  // namespace
}  // namespace corvelan
