// Minimal executable images built in memory for tests: COM, MZ, NE, LE/LX,
// PE32 and PE32+. Each builder writes only the header fields this program
// reads; everything else stays zero. Code goes anywhere with Put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvelan::testing {

using Bytes = std::vector<std::uint8_t>;

// Little-endian stores that grow the image with zeros as needed.
void Put8(Bytes& image, std::size_t offset, std::uint8_t value);
void Put16(Bytes& image, std::size_t offset, std::uint16_t value);
void Put32(Bytes& image, std::size_t offset, std::uint32_t value);
void Put(Bytes& image, std::size_t offset, const Bytes& bytes);
void Put(Bytes& image, std::size_t offset, std::string_view bytes);
// Grows the image with zeros to at least `size` bytes (never shrinks it).
void PadTo(Bytes& image, std::size_t size);
// The first `size` bytes of the image: a truncated file.
Bytes Truncated(Bytes image, std::size_t size);

// A COM file is just its bytes.
inline Bytes BuildCom(Bytes code) { return code; }

struct MzLayout {
  std::uint16_t headerParagraphs = 2;  // 32-byte header
  std::uint16_t cs = 0;
  std::uint16_t ip = 0;
  std::uint32_t newHeaderOffset = 0;  // the dword at 3Ch
  bool zm = false;                    // "ZM" instead of "MZ"
  std::size_t size = 64;              // total size at least
};
Bytes BuildMz(const MzLayout& layout);

struct NeLayout {
  std::uint32_t headerOffset = 0x80;  // the NE header's file offset (dword at 3Ch)
  std::uint16_t shift = 9;            // alignment shift count
  std::uint16_t cs = 1;
  std::uint16_t ip = 0;
  std::uint16_t segmentTableOffset = 0x40;      // relative to the NE header
  std::vector<std::uint16_t> segmentSectors{};  // one entry per segment
  std::optional<std::uint16_t> segmentCount{};  // default: segmentSectors.size()
  std::size_t size = 0;                         // total size at least
};
Bytes BuildNe(const NeLayout& layout);

// "LE" or "LX" at the new header.
Bytes BuildLinear(std::string_view signature = "LE", std::uint32_t headerOffset = 0x80,
                  std::size_t size = 0x100);

struct PeSection {
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t virtualSize = 0;
};

struct PeLayout {
  bool plus = false;                  // PE32+ (64-bit optional header)
  std::uint32_t headerOffset = 0x80;  // dword at 3Ch
  std::uint32_t entryRva = 0;
  std::uint32_t fileAlignment = 0;  // 0 keeps raw-data pointers as written
  std::vector<PeSection> sections{};
  std::optional<std::uint16_t> sectionCount{};        // default: sections.size()
  std::optional<std::uint16_t> optionalHeaderSize{};  // default: 224 or 240
  std::size_t size = 0;                               // total size at least
};
Bytes BuildPe(const PeLayout& layout);

// Where BuildPe puts the section table of `layout`.
std::size_t PeSectionTableOffset(const PeLayout& layout);

}  // namespace corvelan::testing
