// Where a ClamAV body signature is anchored. ClamAV knows a PE file's entry
// point and sections but follows no jumps, so a start behind a macro is kept
// as tight as the YARA rule only where one of its offsets says the same:
// one distance from the entry in every file (EP+n), one offset in one
// section (Sx+n), or the entry's own bytes at EP+0 and a bounded gap to the
// signature. Otherwise no signature is written: a window over the starts
// seen matched hundreds of unrelated files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/signature.h"
#include "rules/start_recipe.h"

namespace corvelan {

struct ClamavSection {
  std::int64_t RawStart = 0;  // as the loader reads it
  std::int64_t RawSize = 0;
};

// What ClamAV can see of one input.
struct ClamavFile {
  std::int32_t Start = 0;  // where the walk began
  // PE files: the entry's file offset, the sections, and the bytes from the
  // entry on (up to the start).
  std::optional<std::int64_t> Entry{};
  std::vector<ClamavSection> Sections{};
  std::vector<std::uint8_t> EntryBytes{};
};

// The PE layout ClamavFile wants from a file's whole bytes; only Start set
// where the file is not a PE file the object table maps the entry of.
ClamavFile ClamavFileOf(const std::vector<std::uint8_t>& bytes, std::int32_t start);

struct ClamavAnchor {
  std::string Offset;     // "EP+0", "S1+16", "40", "40,24", "EOF-20"
  std::string Prefix;     // hex in front of the signature (the entry's bytes and a gap)
  std::string Anchoring;  // how it is anchored, for the run; "" at EP+n from the entry itself
  std::string Refusal;    // why no signature as tight as the YARA rule exists; "" when one does
};

ClamavAnchor ChooseClamavAnchor(const StartRecipe& recipe, const Signature& signature,
                                const std::vector<ClamavFile>& files);

}  // namespace corvelan
