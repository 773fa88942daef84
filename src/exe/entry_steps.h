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
//                            the object table of a PE file (ObjectTableStep)
//   Signed32(v), Wrap32(v)   v as an RVA (signed 32 bits), a sum as a file
//                            position of 32 bits (the walk's is signed, the
//                            condition's unsigned: beyond 2 GiB either way
//                            lies beyond every file)
//   LastObjectAtOrBelow(v)   the last object in the table whose address is
//                            not above v, as an ObjectPick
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
inline constexpr std::int64_t LoaderSectorSize = 0x200;
// An alignment of 32 bits divided by 200h is below 800000h.
inline constexpr std::int64_t AlignmentQuotientSpan = 0x800000;

// 1 when the loader rounds raw-data pointers down, a file alignment of 200h
// or more; else 0.
template <class V>
V RoundsRawPointers(const V& fileAlignment) {
  return (fileAlignment / LoaderSectorSize + (AlignmentQuotientSpan - 1)) / AlignmentQuotientSpan;
}

// Where the loader reads an object's data: its raw-data pointer, rounded down
// to 200h where `rounds` is 1, so packed files with pointers such as 1 start
// their code at 0.
template <class V>
V RawDataStart(const V& rawPointer, const V& rounds) {
  return rawPointer - rawPointer % LoaderSectorSize * rounds;
}
}  // namespace steps

// A PE object table: the low byte of the count (256 objects count as none),
// where it lies and the file alignment that rounds its raw pointers.
template <class V>
struct ObjectTablePlace {
  V Count;
  V Offset;
  V FileAlignment;
};

template <class D>
ObjectTablePlace<typename D::Value> ObjectTableOf(D& d) {
  const typename D::Value h = d.NewHeader();
  return {d.U8(h + pe::ObjectCountField),
          h + static_cast<std::int64_t>(pe::OptionalHeaderStart) +
              d.U16(h + pe::OptionalHeaderSizeField),
          d.U32(h + pe::FileAlignmentField)};
}

// Object k of the table at `table`: its address, and where its data starts.
template <class D>
typename D::Value ObjectAddress(D& d, const typename D::Value& table, const typename D::Value& k) {
  return d.I32(table + k * static_cast<std::int64_t>(pe::ObjectEntrySize) +
               static_cast<std::int64_t>(pe::VirtualAddressField));
}

template <class D>
typename D::Value ObjectDataStart(D& d, const typename D::Value& table, const typename D::Value& k,
                                  const typename D::Value& rounds) {
  return steps::RawDataStart(d.U32(table + k * static_cast<std::int64_t>(pe::ObjectEntrySize) +
                                   static_cast<std::int64_t>(pe::RawPointerField)),
                             rounds);
}

// The object an RVA falls in: Found is 1, or 0 when the RVA lies below every
// object (Address and DataStart are then those of any object, or 0).
template <class V>
struct ObjectPick {
  V Found;
  V Address;
  V DataStart;
};

// PE: the file position of an RVA through the object table: the RVA less the
// address of the object it falls in plus where that object's data starts; with
// none, the RVA itself. Of objects listed out of address order, the one listed
// last wins; addresses compare as signed 32-bit values, as the loader's do.
template <class D>
typename D::Value ObjectTableStep(D& d, const typename D::Value& rva) {
  const typename D::Value v = d.Signed32(rva);
  const ObjectPick<typename D::Value> object = d.LastObjectAtOrBelow(v);
  return d.Wrap32(v - object.Found * (object.Address - object.DataStart));
}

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
// The header's fields are counted from CS, the field read most, which keeps
// the condition's offsets short. The sector is checked once shifted: a 16-bit
// value shifted by less than 32 is 0 only when it was 0.
template <class D>
typename D::Value NeEntryStep(D& d) {
  using V = typename D::Value;
  const V h = d.Bind(d.NewHeader() + ne::EntryCsField, "h");
  const auto field = [&](std::size_t offset) {
    return h + (static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(ne::EntryCsField));
  };
  d.ExpectSignature(d.U16(field(0)), ne::Signature, StepFault::NotThisKind);
  d.Note(
      "NE entry: h is CS [16h] of the NE header, the segment count [1Ch] at h + 6, the "
      "segment table's offset [22h] at h + 0Ch, the shift [32h] at h + 1Ch, IP [14h] at h - 2");
  d.Note(
      "sector of segment CS, shifted (mod 32, so its low byte), + IP; count \\ CS * sector is 0 "
      "or undefined but for CS 1 to the count and a sector not 0");
  const V cs = d.U16(h);
  d.ExpectOneTo(cs, d.U16(field(ne::SegmentCountField)), StepFault::NoEntrySegment,
                StepFault::SegmentAboveCount);
  // Entry cs - 1, written out so that the condition folds its constant.
  const V sector = d.U16(field(0) + d.U16(field(ne::SegmentTableField)) +
                         cs * static_cast<std::int64_t>(ne::SegmentEntrySize) -
                         static_cast<std::int64_t>(ne::SegmentEntrySize));
  const V start = d.Bind(sector << d.U8(field(ne::AlignShiftField)) % steps::NeShiftModulus, "s");
  d.ExpectNonZero(start, StepFault::SegmentWithoutData);
  return start + d.U16(field(ne::EntryIpField));
}

// PE: the entry point RVA through the object table.
template <class D>
Place<typename D::Value> PeEntryStep(D& d) {
  const typename D::Value rva = d.EntryRva();
  return {d.MapRva(rva), rva};
}

}  // namespace corvelan
