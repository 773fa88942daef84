#include "compare/compare_loop.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "app/run.h"
#include "compare/listing.h"
#include "compare/pascal_file.h"
#include "support/console.h"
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
std::uint64_t DifferenceMask(const Block& block, std::size_t i) {
  const std::uint64_t first = Load(block.data[0] + i);
  std::uint64_t mask = 0;
  for (int k = 1; k < block.files; ++k) mask |= first ^ Load(block.data[k] + i);
  return mask;
}

bool EqualAt(const Block& block, std::size_t i) {
  const std::uint8_t first = block.data[0][i];
  for (int k = 1; k < block.files; ++k) {
    if (block.data[k][i] != first) return false;
  }
  return true;
}

// Number of positions from i on, up to end, that are equal (or unequal).
std::size_t RunLength(const Block& block, std::size_t i, std::size_t end, bool equal) {
  constexpr std::uint64_t Low = 0x0101010101010101ull;
  constexpr std::uint64_t High = 0x8080808080808080ull;
  const std::size_t start = i;
  for (; i + 8 <= end; i += 8) {
    const std::uint64_t mask = DifferenceMask(block, i);
    // For an unequal run the first zero byte of the mask ends it; the lowest
    // flag of this test marks exactly that byte.
    const std::uint64_t stop = equal ? mask : (mask - Low) & ~mask & High;
    if (stop != 0) return i + static_cast<std::size_t>(std::countr_zero(stop)) / 8 - start;
  }
  while (i < end && EqualAt(block, i) == equal) ++i;
  return i - start;
}

// Index within a run (0-based) of the first position after which a counter,
// growing by `step` per position from `before`, has reached `threshold`.
std::size_t FirstReached(std::int64_t before, int step, std::int64_t threshold) {
  if (before >= threshold) return 0;
  if (step == 0) return Never;
  return static_cast<std::size_t>(threshold - before - 1);
}

// The stop tests in their order; true when one of them ends the walk.
bool StopTest(Run& run) {
  if (run.Flag(OptNOCON) && run.PasEntryCount > run.PasLength) return true;
  if (run.Flag(OptSTOPM) && run.MatchCount >= run.StopMValue) {
    VerboseBullet(run, "Stop comparing after match " + DecText(run.StopMValue));
    return true;
  }
  if (run.Flag(OptSTOPE) && run.MismatchCount >= run.StopEValue) {
    VerboseBullet(run, "Stop comparing after mismatch byte " + DecText(run.StopEValue));
    return true;
  }
  if (run.Flag(OptSTOPB) && run.ComparePos >= run.StopBValue - 1) {
    VerboseBullet(run, "Stop comparing after byte " + DecText(run.StopBValue));
    return true;
  }
  return false;
}

bool PascalOn(const Run& run) { return !run.Flag(OptNOPAS) && !run.Flag(OptDIFF); }

// Offers one entry per position; `bytes` null means the magic byte for each.
void OfferPasEntries(Run& run, const std::uint8_t* bytes, std::size_t count) {
  for (; count > 0 && run.PasEntryCount < run.PasLength; --count) {
    WritePasEntry(run, bytes != nullptr ? *bytes++ : run.MagicByte);
  }
  // The writer only counts the entries beyond PasLength, so those are counted here at once.
  run.PasEntryCount =
      static_cast<std::int32_t>(run.PasEntryCount + static_cast<std::int64_t>(count));
}

// How many of `length` positions from `position` on to take before a stop
// rule holds: the run is cut after the position at which the first one does.
std::size_t PositionsToTake(const Run& run, std::int32_t position, std::size_t length, bool equal) {
  const bool diff = run.Flag(OptDIFF);
  const int match = equal != diff ? 1 : 0;
  std::size_t first = Never;
  if (run.Flag(OptNOCON)) {
    first = std::min(first, FirstReached(run.PasEntryCount, PascalOn(run) ? 1 : 0,
                                         std::int64_t{run.PasLength} + 1));
  }
  if (run.Flag(OptSTOPM))
    first = std::min(first, FirstReached(run.MatchCount, match, run.StopMValue));
  if (run.Flag(OptSTOPE)) {
    first = std::min(first, FirstReached(run.MismatchCount, equal ? 0 : 1, run.StopEValue));
  }
  // ComparePos reaches StopBValue - 1 where a count of positions from it would reach StopBValue.
  if (run.Flag(OptSTOPB)) first = std::min(first, FirstReached(position, 1, run.StopBValue));
  return first < length ? first + 1 : length;
}

std::int32_t Advance(std::int32_t value, std::size_t count) {
  return static_cast<std::int32_t>(value + static_cast<std::int64_t>(count));
}

// The scanner rules take the first WalkKeep positions of the walk of each
// file, whatever the listing mode and the Pascal output.
void KeepWalkBytes(Run& run, const Block& block, std::size_t i, std::size_t take) {
  for (int k = 1; k <= block.files; ++k) {
    std::vector<std::uint8_t>& kept = run.Slot(k).WalkBytes;
    const std::size_t room = static_cast<std::size_t>(run.WalkKeep) -
                             std::min(kept.size(), static_cast<std::size_t>(run.WalkKeep));
    const std::uint8_t* data = block.data[k - 1] + i;
    kept.insert(kept.end(), data, data + std::min(room, take));
  }
}

// Takes up to `length` equal or unequal positions from data index i on;
// returns the number taken, and sets `stopped` when a stop rule ended the walk.
std::size_t TakeRun(Run& run, const Block& block, std::size_t i, std::size_t length, bool equal,
                    bool& stopped) {
  const std::int32_t position = Advance(run.BlockBase, i);
  const std::size_t take = PositionsToTake(run, position, length, equal);
  if (run.WalkKeep > 0) KeepWalkBytes(run, block, i, take);
  const bool diff = run.Flag(OptDIFF);
  if (equal && !diff) {
    if (run.EqualCount == 0) run.FirstEqualPos = position;
    run.EqualCount = Advance(run.EqualCount, take);
    run.MatchCount = Advance(run.MatchCount, take);
    ListEqualRun(run, block.data[0] + i, position, take);
    if (!run.Flag(OptNOPAS)) OfferPasEntries(run, block.data[0] + i, take);
  } else if (!equal) {
    run.MismatchCount = Advance(run.MismatchCount, take);
    if (diff) {
      run.MatchCount = Advance(run.MatchCount, take);
      ListDifferenceRun(run, i, position, take);
    } else if (!run.Flag(OptNOPAS)) {
      OfferPasEntries(run, nullptr, take);
    }
  }
  run.ComparePos = Advance(position, take - 1);
  stopped = StopTest(run);
  return take;
}

// The next block of every file, with its read lines and the block line.
void ReadNextBlocks(Run& run) {
  std::int32_t size = BlockLength;
  if (run.CompareTotal >= 0 && run.CompareTotal < size) size = run.CompareTotal;
  for (int k = 1; k <= run.FileCount; ++k) {
    TCVLFile& file = run.Slot(k).File;
    const std::int32_t position = file.Position;
    file.readBlock();
    size = std::min<std::int32_t>(size, file.Buffer.Count);
    if (run.ExtendedOutput) {
      FileMessage(
          run, run, k,
          "read " + DecText(file.Buffer.Count) + " byte(s) at " + file.positionText(position));
    }
  }
  run.BlockSize = static_cast<std::uint16_t>(size);
  if (run.ExtendedOutput) {
    VerboseBullet(run, "Now comparing " + DecText(run.BlockSize) + " byte(s)");
    VerboseBullet(run, RuleLine());
  }
}

// Walks the current block; true when a stop rule ended the walk.
bool WalkBlock(Run& run, std::size_t positions) {
  Block block{{}, run.FileCount};
  for (int k = 1; k <= run.FileCount; ++k) block.data[k - 1] = run.Slot(k).File.Buffer.Data.data();
  bool stopped = false;
  std::size_t i = 0;
  bool equal = EqualAt(block, 0);
  while (i < positions && !stopped) {
    const std::size_t length = RunLength(block, i, positions, equal);
    i += TakeRun(run, block, i, length, equal, stopped);
    equal = !equal;
  }
  // Leave every buffer where a walk one position at a time would: at the last compared byte.
  for (int k = 1; k <= run.FileCount; ++k)
    run.Slot(k).File.Buffer.Index = static_cast<std::uint16_t>(i);
  return stopped;
}

bool UsedUp(const TCVLFile& file) {
  return file.Buffer.Count < ReadBufferSize || file.Position >= file.Size;
}
}  // namespace

void ReportCompareTotal(Run& run) {
  run.CompareTotal = run.Slot(1).BytesLeft;
  for (int k = 2; k <= run.FileCount; ++k)
    run.CompareTotal = std::min(run.CompareTotal, run.Slot(k).BytesLeft);
  if (run.Flag(OptSTOPB)) run.CompareTotal = std::min(run.CompareTotal, run.StopBValue);
  if (run.CompareTotal == 1) {
    VerboseBullet(run, "Comparing 1 byte total");
  } else {
    VerboseBullet(run, "Comparing " + DecText(run.CompareTotal) + " bytes total");
  }
}

void CompareFiles(Run& run) {
  run.PasEntryCount = 0;
  run.PasLineCount = 0;
  run.MatchCount = 0;
  run.EqualCount = 0;
  run.MismatchCount = 0;
  run.FirstEqualPos = -1;
  run.BlockBase = 0;
  for (;;) {
    ReadNextBlocks(run);
    std::size_t positions = ReadBufferSize;
    for (int k = 1; k <= run.FileCount; ++k)
      positions = std::min<std::size_t>(positions, run.Slot(k).File.Buffer.Count);
    // A file whose Size was lowered delivers more than its BytesLeft; the walk
    // then ends after CompareTotal positions, so it never reads past that bound.
    const std::int64_t withinTotal =
        std::max<std::int64_t>(0, std::int64_t{run.CompareTotal} - run.BlockBase);
    const bool reachesTotal = withinTotal <= static_cast<std::int64_t>(positions);
    positions = std::min<std::size_t>(positions, static_cast<std::size_t>(withinTotal));
    if (positions > 0 && WalkBlock(run, positions)) return;
    run.BlockBase = Advance(run.BlockBase, run.BlockSize);
    if (reachesTotal) return;
    for (int k = 1; k <= run.FileCount; ++k) {
      if (UsedUp(run.Slot(k).File)) return;
    }
  }
}

}  // namespace corvelan
