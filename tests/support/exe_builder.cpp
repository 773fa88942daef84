/*
 * Builds small executable images in memory for tests, with only the header fields that the specs
 * describe. The Put functions write little-endian values and grow the image as needed, filling
 * gaps with zeros. The NE, linear and PE builders start from an MZ stub that points to the new
 * header, write their fields behind it and pad last, so a requested size can lengthen an image but
 * never cut it.
 */
#include "support/exe_builder.h"

#include <algorithm>

namespace corvelan::testing {

namespace {
constexpr std::size_t MzHeaderParagraphsField = 0x08;
constexpr std::size_t MzIpField = 0x14;
constexpr std::size_t MzCsField = 0x16;
constexpr std::size_t MzNewHeaderField = 0x3C;
// The new-header field at 3Ch is four bytes long, so the stub ends right behind it at 40h, which
// makes 4 header paragraphs of 16 bytes.
constexpr std::size_t MzStubSize = 0x40;
constexpr std::uint16_t StubParagraphs = MzStubSize / 16;

// Offsets from the NE signature, not from the start of the file.
constexpr std::size_t NeIpField = 0x14;
constexpr std::size_t NeCsField = 0x16;
constexpr std::size_t NeSegmentCountField = 0x1C;
constexpr std::size_t NeSegmentTableField = 0x22;
constexpr std::size_t NeShiftField = 0x32;
constexpr std::size_t NeSegmentEntrySize = 8;

// Offsets from the PE signature. The optional header follows the 4 signature bytes and the 20-byte
// file header, hence 18h.
constexpr std::size_t PeSectionCountField = 0x06;
constexpr std::size_t PeOptionalSizeField = 0x14;
constexpr std::size_t PeOptionalHeader = 0x18;
constexpr std::size_t PeEntryField = 0x28;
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

// Takes the image by value, so the caller's copy keeps its length. This is the way to get a file
// that ends inside a header, since the builders only pad.
Bytes Truncated(Bytes image, std::size_t size) {
  if (image.size() > size) image.resize(size);
  return image;
}

// Writing at offset 10 of an empty image gives 11 bytes, the first ten of them zero.
void Put8(Bytes& image, std::size_t offset, std::uint8_t value) {
  PadTo(image, offset + 1);
  image[offset] = value;
}

// Low byte first: 1234h is stored as 34 12.
void Put16(Bytes& image, std::size_t offset, std::uint16_t value) {
  Put8(image, offset, static_cast<std::uint8_t>(value));
  Put8(image, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& image, std::size_t offset, std::uint32_t value) {
  Put16(image, offset, static_cast<std::uint16_t>(value));
  Put16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void Put(Bytes& image, std::size_t offset, const Bytes& bytes) {
  // Must come before the copy: std::copy does not grow the vector, and a resize could invalidate
  // an iterator taken earlier.
  PadTo(image, offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Put(Bytes& image, std::size_t offset, std::string_view bytes) {
  Put(image, offset, Bytes(bytes.begin(), bytes.end()));
}

Bytes BuildMz(const MzSpec& spec) {
  Bytes image;
  Put(image, 0, spec.zm ? "ZM" : "MZ");
  Put16(image, MzHeaderParagraphsField, spec.headerParagraphs);
  Put16(image, MzIpField, spec.ip);
  Put16(image, MzCsField, spec.cs);
  Put32(image, MzNewHeaderField, spec.newHeaderOffset);
  PadTo(image, spec.size);
  return image;
}

Bytes BuildNe(const NeSpec& spec) {
  Bytes image = Stub(spec.headerOffset);
  const std::size_t ne = spec.headerOffset;
  Put(image, ne, "NE");
  Put16(image, ne + NeIpField, spec.ip);
  // Segment numbers count from 1, so cs = 2 enters at segmentSectors[1].
  Put16(image, ne + NeCsField, spec.cs);
  // An explicit count replaces the real one in the header alone; the table still gets an entry for
  // each sector given.
  Put16(image, ne + NeSegmentCountField,
        spec.segmentCount.value_or(static_cast<std::uint16_t>(spec.segmentSectors.size())));
  Put16(image, ne + NeSegmentTableField, spec.segmentTableOffset);
  // Readers shift a sector left by this to get its file offset: sector 30h with shift 4 is 300h,
  // and IP 8 makes the entry 308h.
  Put16(image, ne + NeShiftField, spec.shift);
  const std::size_t table = ne + spec.segmentTableOffset;
  for (std::size_t i = 0; i < spec.segmentSectors.size(); ++i) {
    Put16(image, table + i * NeSegmentEntrySize, spec.segmentSectors[i]);
  }
  // Only the first word of an entry is written above, so the padding also completes the last entry
  // to its 8 bytes.
  PadTo(image, std::max(spec.size, table + spec.segmentSectors.size() * NeSegmentEntrySize));
  return image;
}

Bytes BuildLinear(std::string_view signature, std::uint32_t headerOffset, std::size_t size) {
  Bytes image = Stub(headerOffset);
  Put(image, headerOffset, signature);
  PadTo(image, size);
  return image;
}

// With a header at 80h and the PE32 default this is 80h + 18h + E0h = 178h. BuildPe must store the
// same optional header size in the file, or readers would look for the table elsewhere.
std::size_t PeSectionTableOffset(const PeSpec& spec) {
  const std::uint16_t optional =
      spec.optionalHeaderSize.value_or(spec.plus ? Pe32PlusOptionalSize : Pe32OptionalSize);
  return spec.headerOffset + PeOptionalHeader + optional;
}

Bytes BuildPe(const PeSpec& spec) {
  Bytes image = Stub(spec.headerOffset);
  const std::size_t pe = spec.headerOffset;
  // The length is needed because a view made from the bare literal would stop at the first NUL.
  Put(image, pe, std::string_view("PE\0\0", 4));
  Put16(image, pe + PeSectionCountField,
        spec.sectionCount.value_or(static_cast<std::uint16_t>(spec.sections.size())));
  Put16(image, pe + PeOptionalSizeField,
        spec.optionalHeaderSize.value_or(spec.plus ? Pe32PlusOptionalSize : Pe32OptionalSize));
  Put16(image, pe + PeOptionalHeader, spec.plus ? Pe32PlusMagic : Pe32Magic);
  Put32(image, pe + PeEntryField, spec.entryRva);
  // Sections are written after the entry field, so an optional header size below 14h lets the
  // first section overwrite the entry RVA.
  const std::size_t table = PeSectionTableOffset(spec);
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    const PeSection& s = spec.sections[i];
    const std::size_t entry = table + i * PeSectionEntrySize;
    Put(image, entry, ".text");
    Put32(image, entry + SectionVirtualSizeField, s.virtualSize);
    Put32(image, entry + SectionVirtualAddressField, s.virtualAddress);
    Put32(image, entry + SectionRawSizeField, s.rawSize);
    // Together with the virtual address this places the entry point: RVA 2010h in a section at
    // 2000h with raw pointer 400h is file offset 410h.
    Put32(image, entry + SectionRawPointerField, s.rawPointer);
  }
  PadTo(image, std::max(spec.size, table + spec.sections.size() * PeSectionEntrySize));
  return image;
}

}  // namespace corvelan::testing
