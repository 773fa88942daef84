#include "testlib/exe_builder.h"

#include <algorithm>

namespace corvelan::testing {

namespace {
constexpr std::size_t MzHeaderParagraphsField = 0x08;
constexpr std::size_t MzIpField = 0x14;
constexpr std::size_t MzCsField = 0x16;
constexpr std::size_t MzNewHeaderField = 0x3C;
constexpr std::size_t MzStubSize = 0x40;
constexpr std::uint16_t StubParagraphs = MzStubSize / 16;

constexpr std::size_t NeIpField = 0x14;
constexpr std::size_t NeCsField = 0x16;
constexpr std::size_t NeSegmentCountField = 0x1C;
constexpr std::size_t NeSegmentTableField = 0x22;
constexpr std::size_t NeShiftField = 0x32;
constexpr std::size_t NeSegmentEntrySize = 8;

constexpr std::size_t PeSectionCountField = 0x06;
constexpr std::size_t PeOptionalSizeField = 0x14;
constexpr std::size_t PeOptionalHeader = 0x18;
constexpr std::size_t PeEntryField = 0x28;
constexpr std::size_t PeFileAlignmentField = 0x3C;
constexpr std::uint16_t Pe32Magic = 0x10B;
constexpr std::uint16_t Pe32PlusMagic = 0x20B;
constexpr std::uint16_t Pe32OptionalSize = 224;
constexpr std::uint16_t Pe32PlusOptionalSize = 240;
constexpr std::size_t PeSectionEntrySize = 40;
constexpr std::size_t SectionVirtualSizeField = 0x08;
constexpr std::size_t SectionVirtualAddressField = 0x0C;
constexpr std::size_t SectionRawSizeField = 0x10;
constexpr std::size_t SectionRawPointerField = 0x14;

// An MZ stub whose new header lies at `headerOffset`.
Bytes Stub(std::uint32_t headerOffset) {
  return BuildMz(
      {.headerParagraphs = StubParagraphs, .newHeaderOffset = headerOffset, .size = MzStubSize});
}
}  // namespace

void PadTo(Bytes& image, std::size_t size) {
  if (image.size() < size) image.resize(size, 0);
}

Bytes Truncated(Bytes image, std::size_t size) {
  if (image.size() > size) image.resize(size);
  return image;
}

void Put8(Bytes& image, std::size_t offset, std::uint8_t value) {
  PadTo(image, offset + 1);
  image[offset] = value;
}

void Put16(Bytes& image, std::size_t offset, std::uint16_t value) {
  Put8(image, offset, static_cast<std::uint8_t>(value));
  Put8(image, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& image, std::size_t offset, std::uint32_t value) {
  Put16(image, offset, static_cast<std::uint16_t>(value));
  Put16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void Put(Bytes& image, std::size_t offset, const Bytes& bytes) {
  PadTo(image, offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Put(Bytes& image, std::size_t offset, std::string_view bytes) {
  Put(image, offset, Bytes(bytes.begin(), bytes.end()));
}

Bytes BuildMz(const MzLayout& layout) {
  Bytes image;
  Put(image, 0, layout.zm ? "ZM" : "MZ");
  Put16(image, MzHeaderParagraphsField, layout.headerParagraphs);
  Put16(image, MzIpField, layout.ip);
  Put16(image, MzCsField, layout.cs);
  Put32(image, MzNewHeaderField, layout.newHeaderOffset);
  PadTo(image, layout.size);
  return image;
}

Bytes BuildNe(const NeLayout& layout) {
  Bytes image = Stub(layout.headerOffset);
  const std::size_t ne = layout.headerOffset;
  Put(image, ne, "NE");
  Put16(image, ne + NeIpField, layout.ip);
  Put16(image, ne + NeCsField, layout.cs);
  Put16(image, ne + NeSegmentCountField,
        layout.segmentCount.value_or(static_cast<std::uint16_t>(layout.segmentSectors.size())));
  Put16(image, ne + NeSegmentTableField, layout.segmentTableOffset);
  Put16(image, ne + NeShiftField, layout.shift);
  const std::size_t table = ne + layout.segmentTableOffset;
  for (std::size_t i = 0; i < layout.segmentSectors.size(); ++i) {
    Put16(image, table + i * NeSegmentEntrySize, layout.segmentSectors[i]);
  }
  PadTo(image, std::max(layout.size, table + layout.segmentSectors.size() * NeSegmentEntrySize));
  return image;
}

Bytes BuildLinear(std::string_view signature, std::uint32_t headerOffset, std::size_t size) {
  Bytes image = Stub(headerOffset);
  Put(image, headerOffset, signature);
  PadTo(image, size);
  return image;
}

std::size_t PeSectionTableOffset(const PeLayout& layout) {
  const std::uint16_t optional =
      layout.optionalHeaderSize.value_or(layout.plus ? Pe32PlusOptionalSize : Pe32OptionalSize);
  return layout.headerOffset + PeOptionalHeader + optional;
}

Bytes BuildPe(const PeLayout& layout) {
  Bytes image = Stub(layout.headerOffset);
  const std::size_t pe = layout.headerOffset;
  Put(image, pe, std::string_view("PE\0\0", 4));
  Put16(image, pe + PeSectionCountField,
        layout.sectionCount.value_or(static_cast<std::uint16_t>(layout.sections.size())));
  Put16(image, pe + PeOptionalSizeField,
        layout.optionalHeaderSize.value_or(layout.plus ? Pe32PlusOptionalSize : Pe32OptionalSize));
  Put16(image, pe + PeOptionalHeader, layout.plus ? Pe32PlusMagic : Pe32Magic);
  Put32(image, pe + PeEntryField, layout.entryRva);
  Put32(image, pe + PeFileAlignmentField, layout.fileAlignment);
  const std::size_t table = PeSectionTableOffset(layout);
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const PeSection& s = layout.sections[i];
    const std::size_t entry = table + i * PeSectionEntrySize;
    Put(image, entry, ".text");
    Put32(image, entry + SectionVirtualSizeField, s.virtualSize);
    Put32(image, entry + SectionVirtualAddressField, s.virtualAddress);
    Put32(image, entry + SectionRawSizeField, s.rawSize);
    Put32(image, entry + SectionRawPointerField, s.rawPointer);
  }
  PadTo(image, std::max(layout.size, table + layout.sections.size() * PeSectionEntrySize));
  return image;
}

}  // namespace corvelan::testing
