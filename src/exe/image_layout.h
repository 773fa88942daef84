// Where the fields this program reads stand in the executable headers on
// disk. The readers and the images the tests build take them from here, so
// the two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvelan {

// The unit of DOS memory and of the MZ header size.
inline constexpr std::uint32_t ParagraphSize = 16;

// The MZ header, from the start of the file.
namespace mz {
inline constexpr std::size_t SignatureField = 0x00;
inline constexpr std::size_t LastPageBytesField = 0x02;
inline constexpr std::size_t PageCountField = 0x04;  // of PageSize bytes
inline constexpr std::size_t RelocationCountField = 0x06;
inline constexpr std::size_t HeaderParagraphsField = 0x08;
inline constexpr std::size_t InitialIpField = 0x14;
inline constexpr std::size_t InitialCsField = 0x16;
inline constexpr std::size_t RelocationTableField = 0x18;
inline constexpr std::size_t NewHeaderOffsetField = 0x3C;  // dword
// "MZ" and "ZM" as little-endian words.
inline constexpr std::uint16_t Signature = 0x5A4D;
inline constexpr std::uint16_t SwappedSignature = 0x4D5A;
inline constexpr std::uint32_t PageSize = 512;
// A relocation entry: the offset word, then the segment word.
inline constexpr std::size_t RelocationEntrySize = 4;
}  // namespace mz

// The NE header, from its own start.
namespace ne {
inline constexpr std::uint16_t Signature = 0x454E;  // "NE"
inline constexpr std::size_t EntryIpField = 0x14;
inline constexpr std::size_t EntryCsField = 0x16;
inline constexpr std::size_t SegmentCountField = 0x1C;
inline constexpr std::size_t SegmentTableField = 0x22;  // offset from the NE header
inline constexpr std::size_t AlignShiftField = 0x32;
// A segment table entry; its first word is the segment's start in alignment units.
inline constexpr std::size_t SegmentEntrySize = 8;
inline constexpr std::size_t SegmentLengthField = 2;  // 0 stands for 64 KiB
inline constexpr std::size_t SegmentFlagsField = 4;
inline constexpr std::uint16_t IteratedSegment = 0x0008;
inline constexpr std::uint16_t SegmentHasRelocations = 0x0100;
// The relocation records behind a segment's data: a count word, then these.
inline constexpr std::size_t RelocationRecordSize = 8;
}  // namespace ne

// The LE and LX headers: only their signatures are read.
namespace le {
inline constexpr std::uint16_t Signature = 0x454C;    // "LE"
inline constexpr std::uint16_t LxSignature = 0x584C;  // "LX"
}  // namespace le

// The PE header, from its signature on.
namespace pe {
inline constexpr std::array<std::uint8_t, 4> Signature = {'P', 'E', 0, 0};
inline constexpr std::size_t ObjectCountField = 0x06;
inline constexpr std::size_t OptionalHeaderSizeField = 0x14;
inline constexpr std::size_t OptionalHeaderStart = 0x18;  // signature + file header
inline constexpr std::size_t EntryRvaField = 0x28;
inline constexpr std::size_t FileAlignmentField = 0x3C;
// The optional header's magic, and where its data directories start, from the signature.
inline constexpr std::size_t MagicField = OptionalHeaderStart;
inline constexpr std::uint16_t Pe32Magic = 0x10B;
inline constexpr std::uint16_t Pe32PlusMagic = 0x20B;
inline constexpr std::size_t Pe32DirectoryCountField = OptionalHeaderStart + 0x5C;
inline constexpr std::size_t Pe32PlusDirectoryCountField = OptionalHeaderStart + 0x6C;
inline constexpr std::size_t DirectoryEntrySize = 8;  // RVA, size
inline constexpr std::uint32_t BaseRelocationDirectory = 5;
// An entry of the object (section) table behind the optional header.
inline constexpr std::size_t ObjectEntrySize = 40;
inline constexpr std::size_t VirtualSizeField = 0x08;
inline constexpr std::size_t VirtualAddressField = 0x0C;
inline constexpr std::size_t RawSizeField = 0x10;
inline constexpr std::size_t RawPointerField = 0x14;
}  // namespace pe

}  // namespace corvelan
