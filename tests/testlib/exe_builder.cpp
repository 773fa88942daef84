/*
 * Builds small executable images by storing header fields at the offsets that exe/image_layout.h
 * names. The stores go through PadTo, so fields can be written in any order and the gaps between
 * them are zeros. NE, linear and PE images start from the same MZ stub, whose new-header field
 * points to the signature written next. The layouts let counts and sizes be set apart from the
 * real tables, which is how a test gets a header that disagrees with its contents.
 */
#include "testlib/exe_builder.h"

#include <algorithm>

#include "exe/image_layout.h"

namespace corvelan::testing {

namespace {
constexpr std::size_t MzStubSize = 0x40;
constexpr std::uint16_t StubParagraphs = MzStubSize / ParagraphSize;

constexpr std::uint16_t Pe32OptionalSize = 224;
constexpr std::uint16_t Pe32PlusOptionalSize = 240;

// An MZ stub whose new header lies at `headerOffset`.
Bytes Stub(std::uint32_t headerOffset) {
  return BuildMz(
      {.headerParagraphs = StubParagraphs, .newHeaderOffset = headerOffset, .size = MzStubSize});
}
}  // namespace

void PadTo(Bytes& image, std::size_t size) {
  if (image.size() < size) image.resize(size, 0);
}

// Takes the image by value, so the caller's copy stays whole. A size beyond the end changes
// nothing; PadTo is the one that grows.
Bytes Truncated(Bytes image, std::size_t size) {
  if (image.size() > size) image.resize(size);
  return image;
}

void Put8(Bytes& image, std::size_t offset, std::uint8_t value) {
  PadTo(image, offset + 1);
  image[offset] = value;
}

void Put16(Bytes& image, std::size_t offset, std::uint16_t value) {
  // Low byte first: 0x1234 is stored as 34 12.
  Put8(image, offset, static_cast<std::uint8_t>(value));
  Put8(image, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& image, std::size_t offset, std::uint32_t value) {
  Put16(image, offset, static_cast<std::uint16_t>(value));
  Put16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void Put(Bytes& image, std::size_t offset, const Bytes& bytes) {
  // Existing bytes are overwritten in place, never moved, and what lies behind the new bytes
  // stays.
  PadTo(image, offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Put(Bytes& image, std::size_t offset, std::string_view bytes) {
  Put(image, offset, Bytes(bytes.begin(), bytes.end()));
}

Bytes BuildMz(const MzLayout& layout) {
  Bytes image;
  Put(image, 0, layout.zm ? "ZM" : "MZ");
  Put16(image, mz::HeaderParagraphsField, layout.headerParagraphs);
  Put16(image, mz::InitialIpField, layout.ip);
  Put16(image, mz::InitialCsField, layout.cs);
  Put32(image, mz::NewHeaderOffsetField, layout.newHeaderOffset);
  // The dword at 3Ch has already grown the image to 64 bytes, so a smaller size has no effect.
  PadTo(image, layout.size);
  return image;
}

Bytes BuildNe(const NeLayout& layout) {
  Bytes image = Stub(layout.headerOffset);
  // The variable may share its name with the namespace of field offsets: a name before :: is never
  // looked up as a variable.
  const std::size_t ne = layout.headerOffset;
  Put(image, ne, "NE");
  Put16(image, ne + ne::EntryIpField, layout.ip);
  Put16(image, ne + ne::EntryCsField, layout.cs);
  // An explicit segmentCount changes this field alone; the table below still gets one entry for
  // each of segmentSectors.
  Put16(image, ne + ne::SegmentCountField,
        layout.segmentCount.value_or(static_cast<std::uint16_t>(layout.segmentSectors.size())));
  Put16(image, ne + ne::SegmentTableField, layout.segmentTableOffset);
  Put16(image, ne + ne::AlignShiftField, layout.shift);
  // With the defaults the table lies at 80h + 40h = C0h.
  const std::size_t table = ne + layout.segmentTableOffset;
  for (std::size_t i = 0; i < layout.segmentSectors.size(); ++i) {
    Put16(image, table + i * ne::SegmentEntrySize, layout.segmentSectors[i]);
  }
  // Only the first word of each entry was stored, so this also completes the last entry with
  // zeros.
  PadTo(image, std::max(layout.size, table + layout.segmentSectors.size() * ne::SegmentEntrySize));
  return image;
}

Bytes BuildLinear(std::string_view signature, std::uint32_t headerOffset, std::size_t size) {
  Bytes image = Stub(headerOffset);
  Put(image, headerOffset, signature);
  PadTo(image, size);
  return image;
}

std::size_t PeSectionTableOffset(const PeLayout& layout) {
  // The table follows the optional header directly, so an explicit optionalHeaderSize moves it. By
  // default a PE32 table lies at 80h + 18h + E0h = 178h. BuildPe stores the size by the same
  // expression, and the two must stay alike.
  const std::uint16_t optional =
      layout.optionalHeaderSize.value_or(layout.plus ? Pe32PlusOptionalSize : Pe32OptionalSize);
  return layout.headerOffset + pe::OptionalHeaderStart + optional;
}

Bytes BuildPe(const PeLayout& layout) {
  Bytes image = Stub(layout.headerOffset);
  const std::size_t pe = layout.headerOffset;
  // The explicit length keeps the two zero bytes; without it the view would end after "PE".
  Put(image, pe, std::string_view("PE\0\0", 4));
  Put16(image, pe + pe::ObjectCountField,
        layout.sectionCount.value_or(static_cast<std::uint16_t>(layout.sections.size())));
  Put16(image, pe + pe::OptionalHeaderSizeField,
        layout.optionalHeaderSize.value_or(layout.plus ? Pe32PlusOptionalSize : Pe32OptionalSize));
  Put16(image, pe + pe::OptionalHeaderStart, layout.plus ? pe::Pe32PlusMagic : pe::Pe32Magic);
  Put32(image, pe + pe::EntryRvaField, layout.entryRva);
  Put32(image, pe + pe::FileAlignmentField, layout.fileAlignment);
  const std::size_t table = PeSectionTableOffset(layout);
  // Only the table entries are written. The sections' contents are up to the caller, who can Put
  // them at rawPointer.
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const PeSection& s = layout.sections[i];
    const std::size_t entry = table + i * pe::ObjectEntrySize;
    Put(image, entry, ".text");
    Put32(image, entry + pe::VirtualSizeField, s.virtualSize);
    Put32(image, entry + pe::VirtualAddressField, s.virtualAddress);
    Put32(image, entry + pe::RawSizeField, s.rawSize);
    Put32(image, entry + pe::RawPointerField, s.rawPointer);
  }
  PadTo(image, std::max(layout.size, table + layout.sections.size() * pe::ObjectEntrySize));
  return image;
}

}  // namespace corvelan::testing
