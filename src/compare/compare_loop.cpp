#include "compare/compare_loop.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "compare/listing.h"
#include "compare/pascal_file.h"
#include "support/console.h"
#include "support/position_arithmetic.h"
#include "support/text.h"

namespace corvelan {

// The walk takes the positions of a block in runs: a stretch of equal
// positions, then a stretch of unequal ones, and so on. Every counter grows
// by a known step per position inside such a run, so the first position at
// which a stop rule holds can be computed, and the run is cut right there.
// Counters, stop rules and output are those of a walk that takes one
// position after the other.
namespace {
constexpr std::int32_t BlockLength = static_cast<std::int32_t>(ReadBufferSize);
constexpr std::size_t Never = std::numeric_limits<std::size_t>::max();

struct Block {
  const std::uint8_t* data[FileSlotCount];
  int files;
};

std::uint64_t Load(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Per byte of eight positions: non-zero where some file differs from file 1.
// `Files` is the count of files when it is known when compiling, else 0.
template <int Files>
std::uint64_t DifferenceMask(const Block& block, std::size_t i) {
  const int files = Files != 0 ? Files : block.files;
  const std::uint64_t first = Load(block.data[0] + i);
  std::uint64_t mask = 0;
  for (int k = 1; k < files; ++k) mask |= first ^ Load(block.data[k] + i);
  return mask;
}

bool EqualAt(const Block& block, std::size_t i) {
  const std::uint8_t first = block.data[0][i];
  for (int k = 1; k < block.files; ++k) {
    if (block.data[k][i] != first) return false;
  }
  return true;
}

constexpr std::uint64_t Low = 0x0101010101010101ull;
constexpr std::uint64_t High = 0x8080808080808080ull;

// Per byte of eight positions: the lowest flag marks the first position that
// ends the run. For an unequal run that is the first zero byte of the mask;
// the lowest flag of this test marks exactly that byte.
std::uint64_t StopFlags(std::uint64_t mask, bool equal) {
  return equal ? mask : (mask - Low) & ~mask & High;
}

// Two words side by side, which the compiler keeps in a vector register.
// No function takes or gives them, so that no calling convention depends on
// the vector registers the machine has.
using Lanes = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t LaneBytes = sizeof(Lanes);
constexpr std::size_t StepLanes = 4;

// Whether one of LaneBytes * StepLanes positions from i on ends the run,
// file by file so that file 1's lanes stay at hand. The byte order within a
// lane does not matter here: the 8-position steps then find the position.
template <int Files>
bool StepHoldsStop(const Block& block, std::size_t i, bool equal) {
  const int files = Files != 0 ? Files : block.files;
  Lanes first[StepLanes], mask[StepLanes];
  for (std::size_t l = 0; l < StepLanes; ++l) {
    std::memcpy(&first[l], block.data[0] + i + l * LaneBytes, LaneBytes);
    mask[l] = Lanes{};
  }
  for (int k = 1; k < files; ++k) {
    for (std::size_t l = 0; l < StepLanes; ++l) {
      Lanes other;
      std::memcpy(&other, block.data[k] + i + l * LaneBytes, LaneBytes);
      mask[l] |= first[l] ^ other;
    }
  }
  Lanes any{};
  // StopFlags lane by lane.
  for (std::size_t l = 0; l < StepLanes; ++l) {
    any |= equal ? mask[l] : (mask[l] - Low) & ~mask[l] & High;
  }
  return (any[0] | any[1]) != 0;
}

// Number of positions from i on, up to end, that are equal (or unequal):
// 64 a step up to the step that holds the end of the run, then 8 a step,
// then one by one.
template <int Files>
std::size_t RunLength(const Block& block, std::size_t i, std::size_t end, bool equal) {
  const std::size_t start = i;
  constexpr std::size_t Step = LaneBytes * StepLanes;
  while (i + Step <= end && !StepHoldsStop<Files>(block, i, equal)) i += Step;
  for (; i + 8 <= end; i += 8) {
    const std::uint64_t stop = StopFlags(DifferenceMask<Files>(block, i), equal);
    if (stop != 0) return i + static_cast<std::size_t>(std::countr_zero(stop)) / 8 - start;
  }
  while (i < end && EqualAt(block, i) == equal) ++i;
  return i - start;
}

// A pair of files, the common case, gets a loop of its own.
std::size_t RunLength(const Block& block, std::size_t i, std::size_t end, bool equal) {
  return block.files == 2 ? RunLength<2>(block, i, end, equal) : RunLength<0>(block, i, end, equal);
}

// Index within a run (0-based) of the first position after which a counter,
// growing by `step` per position from `before`, has reached `threshold`.
std::size_t FirstReached(std::int64_t before, int step, std::int64_t threshold) {
  if (before >= threshold) return 0;
  if (step == 0) return Never;
  return static_cast<std::size_t>(threshold - before - 1);
}

// The stop tests in their order; true when one of them ends the walk.
bool StopTest(ConsoleState& con, const Settings& settings, const CompareState& cmp) {
  if (settings.Flag(OptNOCON) && cmp.PasEntryCount > settings.PasLength) return true;
  if (settings.Flag(OptSTOPM) && cmp.MatchCount >= settings.StopMValue) {
    VerboseBullet(con, "Stop comparing after match " + DecText(settings.StopMValue));
    return true;
  }
  if (settings.Flag(OptSTOPE) && cmp.MismatchCount >= settings.StopEValue) {
    VerboseBullet(con, "Stop comparing after mismatch byte " + DecText(settings.StopEValue));
    return true;
  }
  if (settings.Flag(OptSTOPB) && cmp.ComparePos >= settings.StopBValue - 1) {
    VerboseBullet(con, "Stop comparing after byte " + DecText(settings.StopBValue));
    return true;
  }
  return false;
}

bool PascalOn(const Settings& settings) {
  return !settings.Flag(OptNOPAS) && !settings.Flag(OptDIFF);
}

// Offers one entry per position; `bytes` null means the magic byte for each.
void OfferPasEntries(const Settings& settings, CompareState& cmp, const std::uint8_t* bytes,
                     std::size_t count) {
  for (; count > 0 && cmp.PasEntryCount < settings.PasLength; --count) {
    WritePasEntry(settings, cmp, bytes != nullptr ? *bytes++ : settings.MagicByte);
  }
  // The writer only counts the entries beyond PasLength, so those are counted here at once.
  cmp.PasEntryCount =
      static_cast<std::int32_t>(cmp.PasEntryCount + static_cast<std::int64_t>(count));
}

// How many of `length` positions from `position` on to take before a stop
// rule holds: the run is cut after the position at which the first one does.
std::size_t PositionsToTake(const Settings& settings, const CompareState& cmp,
                            std::int32_t position, std::size_t length, bool equal) {
  const bool diff = settings.Flag(OptDIFF);
  const int match = equal != diff ? 1 : 0;
  std::size_t first = Never;
  if (settings.Flag(OptNOCON)) {
    first = std::min(first, FirstReached(cmp.PasEntryCount, PascalOn(settings) ? 1 : 0,
                                         std::int64_t{settings.PasLength} + 1));
  }
  if (settings.Flag(OptSTOPM))
    first = std::min(first, FirstReached(cmp.MatchCount, match, settings.StopMValue));
  if (settings.Flag(OptSTOPE)) {
    first = std::min(first, FirstReached(cmp.MismatchCount, equal ? 0 : 1, settings.StopEValue));
  }
  // ComparePos reaches StopBValue - 1 where a count of positions from it would reach StopBValue.
  if (settings.Flag(OptSTOPB))
    first = std::min(first, FirstReached(position, 1, settings.StopBValue));
  return first < length ? first + 1 : length;
}

// The scanner rules take the first WalkKeep positions of the walk of each
// file, whatever the listing mode and the Pascal output.
void KeepWalkBytes(FileState& files, const WalkState& walk, const Block& block, std::size_t i,
                   std::size_t take) {
  for (int k = 1; k <= block.files; ++k) {
    std::vector<std::uint8_t>& kept = files.Slot(k).WalkBytes;
    const std::size_t room = static_cast<std::size_t>(walk.WalkKeep) -
                             std::min(kept.size(), static_cast<std::size_t>(walk.WalkKeep));
    const std::uint8_t* data = block.data[k - 1] + i;
    kept.insert(kept.end(), data, data + std::min(room, take));
  }
}

// Takes up to `length` equal or unequal positions from data index i on;
// returns the number taken, and sets `stopped` when a stop rule ended the walk.
std::size_t TakeRun(ConsoleState& con, FileState& files, const Settings& settings,
                    CompareState& cmp, const Block& block, std::size_t i, std::size_t length,
                    bool equal, bool& stopped) {
  const std::int32_t position = Advance(cmp.BlockBase, i);
  const std::size_t take = PositionsToTake(settings, cmp, position, length, equal);
  if (files.Slot(1).WalkBytes.size() < static_cast<std::size_t>(cmp.WalkKeep)) {
    KeepWalkBytes(files, cmp, block, i, take);
  }
  const bool diff = settings.Flag(OptDIFF);
  if (equal && !diff) {
    if (cmp.EqualCount == 0) cmp.FirstEqualPos = position;
    cmp.EqualCount = Advance(cmp.EqualCount, take);
    cmp.MatchCount = Advance(cmp.MatchCount, take);
    ListEqualRun(con, settings, block.data[0] + i, position, take);
    if (!settings.Flag(OptNOPAS)) OfferPasEntries(settings, cmp, block.data[0] + i, take);
  } else if (!equal) {
    cmp.MismatchCount = Advance(cmp.MismatchCount, take);
    if (diff) {
      cmp.MatchCount = Advance(cmp.MatchCount, take);
      ListDifferenceRun(con, files, settings, i, position, take);
    } else if (!settings.Flag(OptNOPAS)) {
      OfferPasEntries(settings, cmp, nullptr, take);
    }
  }
  cmp.ComparePos = Advance(position, take - 1);
  stopped = StopTest(con, settings, cmp);
  return take;
}

// The next block of every file, with its read lines and the block line.
void ReadNextBlocks(ConsoleState& con, FileState& files, WalkState& walk) {
  std::int32_t size = BlockLength;
  if (walk.CompareTotal >= 0 && walk.CompareTotal < size) size = walk.CompareTotal;
  for (int k = 1; k <= files.FileCount; ++k) {
    TCVLFile& file = files.Slot(k).File;
    const std::int32_t position = file.Position;
    file.readBlock();
    size = std::min<std::int32_t>(size, file.Buffer.Count);
    if (con.ExtendedOutput) {
      FileMessage(
          con, files, k,
          "read " + DecText(file.Buffer.Count) + " byte(s) at " + file.positionText(position));
    }
  }
  walk.BlockSize = static_cast<std::uint16_t>(size);
  if (con.ExtendedOutput) {
    VerboseBullet(con, "Now comparing " + DecText(walk.BlockSize) + " byte(s)");
    VerboseBullet(con, RuleLine());
  }
}

// Walks the current block; true when a stop rule ended the walk.
bool WalkBlock(ConsoleState& con, FileState& files, const Settings& settings, CompareState& cmp,
               std::size_t positions) {
  Block block{{}, files.FileCount};
  for (int k = 1; k <= files.FileCount; ++k) block.data[k - 1] = files.Slot(k).File.Buffer.Data;
  bool stopped = false;
  std::size_t i = 0;
  bool equal = EqualAt(block, 0);
  while (i < positions && !stopped) {
    const std::size_t length = RunLength(block, i, positions, equal);
    i += TakeRun(con, files, settings, cmp, block, i, length, equal, stopped);
    equal = !equal;
  }
  // Leave every buffer where a walk one position at a time would: at the last compared byte.
  for (int k = 1; k <= files.FileCount; ++k)
    files.Slot(k).File.Buffer.Index = static_cast<std::uint16_t>(i);
  return stopped;
}

bool UsedUp(const TCVLFile& file) {
  return file.Buffer.Count < ReadBufferSize || file.Position >= file.Size;
}
}  // namespace

void ReportCompareTotal(ConsoleState& con, FileState& files, const Settings& settings,
                        WalkState& walk) {
  walk.CompareTotal = files.Slot(1).BytesLeft;
  for (int k = 2; k <= files.FileCount; ++k)
    walk.CompareTotal = std::min(walk.CompareTotal, files.Slot(k).BytesLeft);
  if (settings.Flag(OptSTOPB)) walk.CompareTotal = std::min(walk.CompareTotal, settings.StopBValue);
  if (walk.CompareTotal == 1) {
    VerboseBullet(con, "Comparing 1 byte total");
  } else {
    VerboseBullet(con, "Comparing " + DecText(walk.CompareTotal) + " bytes total");
  }
}

void CompareFiles(ConsoleState& con, FileState& files, const Settings& settings,
                  CompareState& cmp) {
  cmp.PasEntryCount = 0;
  cmp.PasLineCount = 0;
  cmp.MatchCount = 0;
  cmp.EqualCount = 0;
  cmp.MismatchCount = 0;
  cmp.FirstEqualPos = -1;
  cmp.BlockBase = 0;
  for (;;) {
    ReadNextBlocks(con, files, cmp);
    std::size_t positions = ReadBufferSize;
    for (int k = 1; k <= files.FileCount; ++k)
      positions = std::min<std::size_t>(positions, files.Slot(k).File.Buffer.Count);
    // A file whose Size was lowered delivers more than its BytesLeft; the walk
    // then ends after CompareTotal positions, so it never reads past that bound.
    const std::int64_t withinTotal =
        std::max<std::int64_t>(0, std::int64_t{cmp.CompareTotal} - cmp.BlockBase);
    const bool reachesTotal = withinTotal <= static_cast<std::int64_t>(positions);
    positions = std::min<std::size_t>(positions, static_cast<std::size_t>(withinTotal));
    if (positions > 0 && WalkBlock(con, files, settings, cmp, positions)) return;
    cmp.BlockBase = Advance(cmp.BlockBase, cmp.BlockSize);
    if (reachesTotal) return;
    for (int k = 1; k <= files.FileCount; ++k) {
      if (UsedUp(files.Slot(k).File)) return;
    }
  }
}

}  // namespace corvelan
