/*
 * Turns the starts found in the input files into the offset field of one ClamAV signature, or into
 * a refusal. ClamavFileOf reads one file's PE layout into a ClamavFile, and ChooseClamavAnchor
 * takes those together with the recipe and the built signature. PE starts behind the entry go to
 * BehindTheEntry, which tries the forms in turn and returns the first that holds for all the
 * files. Offsets point at the signature's first kept byte, so FrontTrim is added to a start, or
 * taken off a distance from the end.
 */
#include "rules/clamav_anchor.h"

#include <algorithm>

#include "exe/file_object.h"
#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "exe/pe_entry.h"
#include "exe/pe_object_table.h"
#include "rules/clamav_limits.h"

namespace corvelan {

namespace {
// The dword here is the file offset of the PE header.
constexpr std::size_t NewHeaderField = 0x3C;
// The entry's own bytes a signature starts with: enough for an instruction
// or two, not so many that they reach into the code the macro leads to.
constexpr std::size_t EntryPieceLimit = 16;

// std::to_string writes no plus sign, so both signs are put in here: 0 gives "EP+0" and -5 gives
// "EP-5".
std::string Signed(const std::string& base, std::int64_t n) {
  return base + (n < 0 ? "-" + std::to_string(-n) : "+" + std::to_string(n));
}

std::string Hex(const Signature& signature) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (const SignatureToken& t : signature.Tokens) {
    text += (t.Mask & 0xF0) ? Digits[t.Value >> 4] : '?';
    text += (t.Mask & 0x0F) ? Digits[t.Value & 0x0F] : '?';
  }
  return text;
}

// Compares each file with the first. An empty list gives true without touching front().
template <typename F>
bool Same(const std::vector<ClamavFile>& files, F value) {
  return std::all_of(files.begin(), files.end(),
                     [&](const ClamavFile& f) { return value(f) == value(files.front()); });
}

// The section holding `at`, or -1.
int SectionOf(const ClamavFile& file, std::int64_t at) {
  for (std::size_t i = 0; i < file.Sections.size(); ++i) {
    const ClamavSection& s = file.Sections[i];
    // The end is exclusive, so a section without raw data holds nothing; where sections overlap,
    // the first in the table wins.
    if (at >= s.RawStart && at < s.RawStart + s.RawSize) return static_cast<int>(i);
  }
  return -1;
}

// Where the walk does not start at the entry: the offsets that say the same.
ClamavAnchor BehindTheEntry(const Signature& signature, const std::vector<ClamavFile>& files) {
  // Needs at least one file and Entry set in each, as front() and *f.Entry are used unchecked;
  // ChooseClamavAnchor tests both before the call.
  ClamavAnchor anchor;
  const auto begin = [&](const ClamavFile& f) {
    return std::int64_t{f.Start} + signature.FrontTrim;
  };
  // With entries at 1024 and 1536, starts at 1104 and 1616 and a FrontTrim of 2, both distances
  // are 82 and the offset is "EP+82".
  if (Same(files, [&](const ClamavFile& f) { return begin(f) - *f.Entry; })) {
    const std::int64_t distance = begin(files.front()) - *files.front().Entry;
    anchor.Offset = Signed("EP", distance);
    anchor.Anchoring = "ClamAV signature anchored at " + anchor.Offset +
                       ", the same distance from the entry point in every file";
    return anchor;
  }
  const int section = SectionOf(files.front(), begin(files.front()));
  // Packs section number and offset into one value, so that Same compares both at once. Raw sizes
  // come from dwords, so the offset stays below 2^32 and cannot spill into the number.
  const auto inSection = [&](const ClamavFile& f) {
    const int s = SectionOf(f, begin(f));
    return s < 0 ? std::int64_t{-1} : (std::int64_t{s} << 32) + begin(f) - f.Sections[s].RawStart;
  };
  // Files whose starts all lie outside the sections agree on -1, so the section test has to come
  // first.
  if (section >= 0 && Same(files, inSection)) {
    const std::int64_t offset = begin(files.front()) - files.front().Sections[section].RawStart;
    anchor.Offset = Signed("S" + std::to_string(section), offset);
    anchor.Anchoring = "ClamAV signature anchored at " + anchor.Offset +
                       ", one offset of one section in every file";
    return anchor;
  }
  // The entry's bytes, then a gap as wide as the distances seen.
  std::vector<std::vector<std::uint8_t>> entries;
  std::size_t length = EntryPieceLimit;
  for (const ClamavFile& f : files) {
    const std::int64_t room = begin(f) - *f.Entry;
    // The entry piece must end before the signature begins in the tightest file: rooms of 40, 9
    // and 25 bytes bring the length to 16, 9 and 9. A start at or in front of the entry makes it
    // 0, and it stays 0.
    length = room <= 0 ? 0 : std::min(length, static_cast<std::size_t>(room));
    entries.push_back(f.EntryBytes);
  }
  // EntryBytes is shorter where a file ends soon after its entry, so all pieces are cut to the
  // shortest.
  for (const auto& bytes : entries) length = std::min(length, bytes.size());
  for (auto& bytes : entries) bytes.resize(length);
  const Signature piece = BuildSignature({.Files = entries, .Form = WildcardForm::Nibbles});
  if (piece.Tokens.empty() || !HasClamavStaticRun(piece)) {
    anchor.Refusal =
        "No ClamAV signature as tight as the YARA rule: the start lies at another distance "
        "from the entry point in each file, in no one place of one section, and not behind the "
        "entry's own bytes in every file, or those hold no " +
        std::to_string(ClamavStaticRun) + " fixed bytes side by side to anchor it with";
    return anchor;
  }
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  for (const ClamavFile& f : files) {
    // Counted from the end of the piece's kept tokens to the signature. With 16 tokens, no trim
    // and signatures 32 and 64 bytes behind the entry, the gaps are 16 and 48, written "{16-48}".
    const std::int64_t gap =
        begin(f) - (*f.Entry + piece.FrontTrim + static_cast<std::int64_t>(piece.Tokens.size()));
    low = std::min(low, gap);
    high = std::max(high, gap);
  }
  anchor.Offset = Signed("EP", piece.FrontTrim);
  anchor.Prefix = Hex(piece) + "{" + std::to_string(low) + "-" + std::to_string(high) + "}";
  anchor.Anchoring = "ClamAV signature anchored at the entry point's own " +
                     std::to_string(piece.Tokens.size()) + " bytes, then " + std::to_string(low) +
                     " to " + std::to_string(high) + " bytes to the signature";
  return anchor;
}
}  // namespace

ClamavFile ClamavFileOf(const std::vector<std::uint8_t>& bytes, std::int32_t start) {
  ClamavFile file{start};
  if (bytes.size() < NewHeaderField + 4) return file;
  const std::uint32_t headerOffset = ReadDword(bytes.data() + NewHeaderField);
  // The first test keeps the subtraction in the second from wrapping round.
  if (headerOffset > bytes.size() || bytes.size() - headerOffset < NewHeaderSize) return file;
  NewHeaderBytes header{};
  std::copy_n(bytes.begin() + headerOffset, NewHeaderSize, header.begin());
  const PeObjectTablePlace place = PeObjectTableOf(header, static_cast<std::int32_t>(headerOffset));
  PEObjectTableHandler objects;
  objects.init(place.ObjectCount);
  // A negative offset turns into a huge unsigned one, which the size test below rejects.
  const auto tableAt = static_cast<std::uint32_t>(place.Offset);
  if (tableAt > bytes.size() || bytes.size() - tableAt < objects.TableSize) return file;
  objects.loadTable(bytes.data() + tableAt, place.FileAlignment);
  const PeEntry entry = PeEntryOffset(header, objects, static_cast<std::int32_t>(bytes.size()));
  if (entry.Failure != PeEntryFailure::None) return file;
  // Set only after the last early return, so a file with Entry also has its sections and entry
  // bytes filled in.
  file.Entry = entry.Offset;
  for (std::size_t i = 0; i < place.ObjectCount; ++i) {
    const std::uint8_t* raw = bytes.data() + tableAt + i * pe::ObjectEntrySize;
    file.Sections.push_back(
        {RawDataStart(ReadDword(raw + pe::RawPointerField), place.FileAlignment),
         ReadDword(raw + pe::RawSizeField)});
  }
  const auto from = static_cast<std::size_t>(entry.Offset);
  // Near the file's end fewer than EntryPieceLimit bytes are taken.
  const std::size_t to = std::min(bytes.size(), from + EntryPieceLimit);
  file.EntryBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                         bytes.begin() + static_cast<std::ptrdiff_t>(to));
  return file;
}

ClamavAnchor ChooseClamavAnchor(const StartRecipe& recipe, const Signature& signature,
                                const std::vector<ClamavFile>& files) {
  ClamavAnchor anchor;
  if (recipe.atPeEntry()) {
    anchor.Offset = "EP+" + std::to_string(signature.FrontTrim);
    return anchor;
  }
  const bool pe = recipe.Kind == PortableExe && recipe.Base == StartBase::Entry;
  // One file without a mapped entry is enough to send the whole set on to the file offsets below.
  if (pe && !files.empty() && std::all_of(files.begin(), files.end(), [](const ClamavFile& f) {
        return f.Entry.has_value();
      })) {
    return BehindTheEntry(signature, files);
  }
  // A BaseValue of 100 with 4 bytes trimmed gives "EOF-96". Where more is trimmed than BaseValue,
  // the signature would begin past the end, so the file offsets are used instead.
  if (recipe.Base == StartBase::End && !recipe.EndsAtNewHeader &&
      recipe.BaseValue >= signature.FrontTrim) {
    anchor.Offset = "EOF-" + std::to_string(std::int64_t{recipe.BaseValue} - signature.FrontTrim);
    anchor.Anchoring =
        "ClamAV signature anchored at " + anchor.Offset + ", as far from the end in every file";
    return anchor;
  }
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  for (const ClamavFile& f : files) {
    low = std::min<std::int64_t>(low, f.Start);
    high = std::max<std::int64_t>(high, f.Start);
  }
  // Without files the two limits still hold their extreme start values, and adding FrontTrim to
  // low could overflow.
  if (files.empty()) low = high = 0;
  const std::int64_t first = low + signature.FrontTrim;
  // ClamAV counts file offsets from the first byte on only.
  if (first < 0) {
    anchor.Refusal = "No ClamAV signature can be made: it would start " + std::to_string(-first) +
                     " bytes in front of a file's first byte";
    return anchor;
  }
  anchor.Offset = std::to_string(first);
  if (low == high) {
    anchor.Anchoring =
        "ClamAV signature anchored at file offset " + anchor.Offset + ", where every file starts";
  } else {
    // The part after the comma is how far the match may shift. Starts at 100 and 130 with 4 bytes
    // trimmed give "104,30"; trimming moves both ends alike, so the width is unchanged.
    anchor.Offset += "," + std::to_string(high - low);
    anchor.Anchoring = "ClamAV signature floats from file offset " + std::to_string(first) +
                       " up to " + std::to_string(high - low) + " bytes on, where the files start";
  }
  return anchor;
}

}  // namespace corvelan
