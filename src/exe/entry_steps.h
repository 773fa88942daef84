// How a start is found, written once: the entry rule of each kind and each
// macro command, as arithmetic on the file's own bytes over a domain D. The
// walk evaluates it on numbers (std::int64_t, reading the file), the YARA
// condition on expressions (reading the scanned file), so the two cannot
// drift apart.
//
// A domain gives:
//   D::Value                 a number or an expression, with + - * / % << >>
//                            (and those with std::int64_t constants);
//                            / divides toward zero, as YARA's \ does
//   U8 U16 I8 I16 I32(v)     the little-endian value the file holds at v
//   NewHeader()              the new header's offset, the dword at 3Ch
//   Expect(v, {a, b}, f)     v is one of the values, or the step fails with f
//   ExpectSignature(v, s, f) v is the header's 16-bit signature s (a
//                            condition checks it with the DOS header's)
//   ExpectOneTo(v, hi, below, above), ExpectNonZero(v, f)
//   ByOpcode(at, {ops, move}, {ops, move})
//                            the move of whichever opcode class the byte at
//                            `at` is of (an empty class is left out)
//   BothNegative(a, b)       -1 when a and b are both negative, else 0
//   MapRva(v)                the file position of RVA v (32-bit sums), by
//                            the object table of a PE file
//   EntryRva()               a PE file's entry point RVA
//   Bind(v, name)            v, named where the condition can bind a name
//                            (`name`, or one of its own)
//   Note(text)               what the next lines compute, for the reader
#pragma once

#include <cstdint>

#include "exe/image_layout.h"

namespace corvelan {

// Why a step found no start; the walk turns these into its messages.
enum class StepFault : std::uint8_t {
  None,
  NoInstruction,       // the bytes are not (wholly) the command's instruction
  NotThisKind,         // the header's signature is not the kind's
  NoEntrySegment,      // NE: CS is 0
  SegmentAboveCount,   // NE: CS beyond the segment count
  SegmentWithoutData,  // NE: the entry segment has no data in the file
};

template <class V>
struct Place {
  V Position;
  V Rva;  // the RVA the position has, as far as the RVA jumps need it
};

namespace steps {
inline constexpr std::int64_t OneMegabyte = 0x100000;
inline constexpr std::int64_t NeShiftModulus = 32;
}  // namespace steps

// DOS EXE: CS:IP behind the header, folded once at one megabyte (real-mode
// addresses wrap, so CS FFF0h is -10h paragraphs). The sum reaches 20FFDFh
// at most, which a remainder would fold twice.
template <class D>
typename D::Value DosEntryStep(D& d, const typename D::Value& ip) {
  using V = typename D::Value;
  d.Note("DOS entry: (CS [16h] + header paragraphs [08h]) * 16 + IP [14h], folded at 1 MiB");
  const V sum = d.Bind((d.U16(V(mz::InitialCsField)) + d.U16(V(mz::HeaderParagraphsField))) *
                           static_cast<std::int64_t>(ParagraphSize) +
                       ip);
  return d.Bind(sum - (sum / steps::OneMegabyte + 1) / 2 * steps::OneMegabyte);
}

// NE: the entry segment's sector in the segment table, in alignment units.
// The sector is checked once shifted: a 16-bit value shifted by less than 32
// is 0 only when it was 0.
template <class D>
typename D::Value NeEntryStep(D& d) {
  using V = typename D::Value;
  const V h = d.Bind(d.NewHeader(), "h");
  d.ExpectSignature(d.U16(h), ne::Signature, StepFault::NotThisKind);
  d.Note(
      "NE entry: sector of segment CS [16h] (1 to the count [1Ch]) in the table at [22h], "
      "shifted by [32h] (mod 32, so the low byte is enough), + IP [14h]");
  const V cs = d.U16(h + ne::EntryCsField);
  d.ExpectOneTo(cs, d.U16(h + ne::SegmentCountField), StepFault::NoEntrySegment,
                StepFault::SegmentAboveCount);
  const V sector = d.U16(h + d.U16(h + ne::SegmentTableField) +
                         (cs - 1) * static_cast<std::int64_t>(ne::SegmentEntrySize));
  const V start = d.Bind(sector << d.U8(h + ne::AlignShiftField) % steps::NeShiftModulus, "s");
  d.ExpectNonZero(start, StepFault::SegmentWithoutData);
  return start + d.U16(h + ne::EntryIpField);
}

// PE: the entry point RVA through the object table.
template <class D>
Place<typename D::Value> PeEntryStep(D& d) {
  const typename D::Value rva = d.EntryRva();
  return {d.MapRva(rva), rva};
}

}  // namespace corvelan
