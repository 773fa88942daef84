#include "rules/instruction_signature.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <set>

#include "disasm/pointer_loads.h"

namespace corvelan {

namespace {
// No x86 instruction is longer: a file that fails to decode this close to
// its end may only be cut short.
constexpr std::size_t LongestInstruction = 15;
// An address in 32- and 64-bit code needs at least this many bytes.
constexpr std::size_t AddressSize = 4;
constexpr std::size_t SmallAddressSize = 2;
// A relative branch this wide is where the code lies, not what it does.
constexpr std::size_t LayoutBranchSize = 2;
// Streams that part meet again within a few instructions or not at all; the
// search stops this far on, so that bytes that are no code cost no more than
// a pass over them.
constexpr std::size_t ResyncReach = 64;

using Bytes = std::vector<std::uint8_t>;

class Builder {
 public:
  explicit Builder(const InstructionInput& input) : in_(input) {
    length_ = in_.Files.front().size();
    for (const Bytes& file : in_.Files) length_ = std::min(length_, file.size());
    if (in_.SmallAddresses) trackers_.resize(in_.Files.size());
  }

  InstructionSignature build() {
    std::size_t position = 0;
    while (position < length_) {
      const std::optional<std::vector<Instruction>> common = decodeAll(position);
      if (common) {
        if (lost_) {
          result_.Resyncs.push_back("the files' instructions part at " + std::to_string(*lost_) +
                                    " and meet again at " + std::to_string(position));
          lost_.reset();
        }
        addInstruction(position, *common);
        for (std::size_t f = 0; f < trackers_.size(); ++f)
          trackers_[f].step(position, (*common)[f]);
        position += common->front().Length;
        if (in_.BlockEnd && common->front().LeavesStraightLine) {
          result_.BlockEnd = position - common->front().Length;
          break;
        }
        continue;
      }
      // A file whose bytes end inside its instruction: the signature ends before it.
      if (length_ - position < LongestInstruction && anyCut(position)) break;
      const std::optional<std::size_t> again = nextCommonBoundary(position);
      if (!again) {
        // Streams that never meet again end the signature; at the start
        // nothing would be left, so the whole range is made byte by byte.
        if (position == 0) result_.NoCommonStream = true;
        break;
      }
      if (!lost_) lost_ = position;
      for (PointerLoadTracker& tracker : trackers_) tracker.forget();
      addBytes(position, *again);
      position = *again;
    }
    if (result_.NoCommonStream) {
      result_.Tokens.Tokens.clear();
      addBytes(0, length_);
      result_.Tokens.Lines.clear();
    } else {
      resolveLoads();
    }
    TrimSignature(result_.Tokens);
    return std::move(result_);
  }

 private:
  std::span<const std::uint8_t> at(std::size_t file, std::size_t position) const {
    return std::span<const std::uint8_t>(in_.Files[file]).subspan(position, length_ - position);
  }

  // File `f`'s instruction at `position`, ending within the bytes compared.
  std::optional<Instruction> decode(std::size_t f, std::size_t position) const {
    if (in_.Decoded.empty()) return DecodeInstruction(at(f, position), in_.Mode);
    const Instruction* insn = in_.Decoded[f]->at(position, length_);
    return insn == nullptr ? std::nullopt : std::optional<Instruction>(*insn);
  }

  // The length of that instruction, 0 for none: where the files part, most
  // positions need no more, and a copy of the instruction costs allocations.
  std::size_t lengthAt(std::size_t f, std::size_t position) const {
    if (in_.Decoded.empty()) {
      const std::optional<Instruction> insn = DecodeInstruction(at(f, position), in_.Mode);
      return insn ? insn->Length : 0;
    }
    return in_.Decoded[f]->lengthAt(position, length_);
  }

  // Every file's instruction at `position`, when all decode to one length and
  // agree on every byte outside the operand fields.
  std::optional<std::vector<Instruction>> decodeAll(std::size_t position) const {
    const std::size_t length = lengthAt(0, position);
    if (length == 0) return std::nullopt;
    for (std::size_t f = 1; f < in_.Files.size(); ++f) {
      if (lengthAt(f, position) != length) return std::nullopt;
    }
    std::vector<Instruction> found;
    for (std::size_t f = 0; f < in_.Files.size(); ++f) {
      std::optional<Instruction> insn = decode(f, position);
      if (!insn) return std::nullopt;
      found.push_back(std::move(*insn));
    }
    const Instruction& first = found.front();
    for (const Instruction& other : found) {
      if (other.Length != first.Length || other.Fields.size() != first.Fields.size()) {
        return std::nullopt;
      }
      for (std::size_t i = 0; i < first.Fields.size(); ++i) {
        if (other.Fields[i].Offset != first.Fields[i].Offset ||
            other.Fields[i].Size != first.Fields[i].Size) {
          return std::nullopt;
        }
      }
    }
    std::vector<bool> operand(first.Length, false);
    for (const OperandField& field : first.Fields) {
      std::fill_n(operand.begin() + field.Offset, field.Size, true);
    }
    for (std::size_t i = 0; i < first.Length; ++i) {
      if (operand[i]) continue;
      for (const Bytes& file : in_.Files) {
        if (file[position + i] != in_.Files.front()[position + i]) return std::nullopt;
      }
    }
    return found;
  }

  bool anyCut(std::size_t position) const {
    for (std::size_t f = 0; f < in_.Files.size(); ++f) {
      if (lengthAt(f, position) == 0) return true;
    }
    return false;
  }

  bool patched(std::size_t position) const {
    return position < in_.Patched.size() && in_.Patched[position];
  }

  // Whether every file's value of the field lies in that file's image.
  bool inImages(const std::vector<Instruction>& all, std::size_t index) const {
    if (in_.Images.size() != all.size()) return false;
    for (std::size_t f = 0; f < all.size(); ++f) {
      if (!in_.Images[f].holds(all[f].Fields[index].Value)) return false;
    }
    return true;
  }

  // Whether the field is layout as far as the instruction shows; a load of
  // an address is noted for resolveLoads.
  bool isLayout(const std::vector<Instruction>& all, std::size_t index) {
    const OperandField& field = all.front().Fields[index];
    if (field.Relative) return field.Size >= LayoutBranchSize;
    if (field.RipRelative) return true;
    if (field.Size >= AddressSize) return inImages(all, index);
    if (in_.SmallAddresses && field.Size == SmallAddressSize) {
      if (field.Kind == FieldKind::FarOffset) return true;
      if (field.Absolute) return inImages(all, index);
      if (field.LoadsRegister && inImages(all, index)) {
        loads_.push_back({position_, result_.Tokens.Lines.size(), field});
      }
    }
    return false;
  }

  // A mov r, imm of an address inside the images is layout once every file's
  // code has pointed with the register it loads: known only further on.
  void resolveLoads() {
    for (const PendingLoad& load : loads_) {
      const bool used = std::all_of(
          trackers_.begin(), trackers_.end(),
          [&](const PointerLoadTracker& tracker) { return tracker.used().count(load.Position); });
      if (!used) continue;
      Signature& sig = result_.Tokens;
      SignatureLine& line = sig.Lines[load.Line];
      std::vector<bool> masked;
      for (std::size_t i = 0; i < line.Count; ++i) {
        SignatureToken& token = sig.Tokens[line.First + i];
        if (i >= load.Field.Offset && i < load.Field.Offset + load.Field.Size) {
          token = {0, 0, WildcardReason::Layout};
        }
        masked.push_back(!token.fixed());
      }
      line.Text = FormatInstruction(at(0, load.Position), in_.Mode, load.Position, masked);
    }
  }

  void addInstruction(std::size_t position, const std::vector<Instruction>& all) {
    position_ = position;
    const Instruction& first = all.front();
    Signature& sig = result_.Tokens;
    const std::size_t base = sig.Tokens.size();
    for (std::size_t i = 0; i < first.Length; ++i) {
      const std::uint8_t value = in_.Files.front()[position + i];
      sig.Tokens.push_back(patched(position + i) ? SignatureToken{0, 0, WildcardReason::Relocated}
                                                 : SignatureToken{value, 0xFF});
    }
    std::size_t variants = 1;
    for (std::size_t index = 0; index < first.Fields.size(); ++index) {
      const OperandField& field = first.Fields[index];
      std::set<std::uint64_t> values;
      for (const Instruction& insn : all) values.insert(insn.Fields[index].Value);
      variants = std::max(variants, values.size());
      bool relocated = false;
      for (std::size_t i = 0; i < field.Size; ++i)
        relocated |= patched(position + field.Offset + i);
      WildcardReason reason = WildcardReason::None;
      if (relocated) {
        reason = WildcardReason::Relocated;
      } else if (isLayout(all, index)) {
        reason = WildcardReason::Layout;
      } else if (values.size() > 1) {
        reason = WildcardReason::Differs;
      }
      if (reason == WildcardReason::None) continue;
      for (std::size_t i = 0; i < field.Size; ++i) {
        sig.Tokens[base + field.Offset + i] = {0, 0, reason};
      }
    }
    std::vector<bool> masked;
    for (std::size_t i = 0; i < first.Length; ++i) masked.push_back(!sig.Tokens[base + i].fixed());
    SignatureLine line{base, first.Length,
                       FormatInstruction(at(0, position), in_.Mode, position, masked), variants};
    if (in_.FileTexts) {
      for (std::size_t f = 0; f < all.size(); ++f) {
        line.FileTexts.push_back(FormatInstruction(at(f, position), in_.Mode, position));
      }
    }
    sig.Lines.push_back(std::move(line));
  }

  // The bytes [from, to) as the byte-level rule makes them.
  void addBytes(std::size_t from, std::size_t to) {
    Signature& sig = result_.Tokens;
    std::vector<Bytes> window;
    for (const Bytes& file : in_.Files) {
      window.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(from),
                          file.begin() + static_cast<std::ptrdiff_t>(to));
    }
    std::vector<bool> forced;
    for (std::size_t p = from; p < to; ++p) forced.push_back(patched(p));
    SignatureInput bytes{.Files = window, .Form = WildcardForm::Nibbles, .ForcedWildcards = forced};
    const std::size_t base = sig.Tokens.size();
    for (std::size_t p = 0; p < to - from; ++p) sig.Tokens.push_back(ByteToken(bytes, p));
    if (!sig.Lines.empty() && sig.Lines.back().Text.empty()) {
      sig.Lines.back().Count += to - from;
    } else {
      sig.Lines.push_back({base, to - from, "", 1});
    }
  }

  // The first offset past `position` where every file's own instruction
  // stream, decoded from `position`, has a boundary, within ResyncReach bytes.
  std::optional<std::size_t> nextCommonBoundary(std::size_t position) const {
    // Bit d: a boundary at position + d.
    static_assert(ResyncReach <= 64);
    std::uint64_t common = ~std::uint64_t{0};
    const std::size_t reach = std::min(length_, position + ResyncReach);
    for (std::size_t f = 0; f < in_.Files.size() && common != 0; ++f) {
      std::uint64_t boundaries = 0;
      std::size_t p = position;
      while (p < reach) {
        // Past a byte that begins no instruction the search goes on at the next one.
        p += std::max<std::size_t>(lengthAt(f, p), 1);
        if (p < reach) boundaries |= std::uint64_t{1} << (p - position);
      }
      common &= boundaries;
    }
    if (common == 0) return std::nullopt;
    return position + static_cast<std::size_t>(std::countr_zero(common));
  }

  const InstructionInput& in_;
  std::size_t length_ = 0;
  InstructionSignature result_;
  std::optional<std::size_t> lost_;  // where the files last parted
  std::size_t position_ = 0;         // of the instruction being added
  // COM, DOS EXE: per file, what its straight line did with the registers
  // loaded, and the loads whose operand waits for it.
  std::vector<PointerLoadTracker> trackers_;
  struct PendingLoad {
    std::size_t Position = 0;
    std::size_t Line = 0;
    OperandField Field;
  };
  std::vector<PendingLoad> loads_;
};
}  // namespace

InstructionSignature BuildInstructionSignature(const InstructionInput& input) {
  if (input.Files.empty()) return {};
  return Builder(input).build();
}

namespace {
// Each file's own instruction at `position`; "" where a file holds one of
// another length, which is not the instruction of this line.
std::vector<std::string> FileTextsAt(const InstructionInput& input, std::size_t position,
                                     std::size_t length) {
  std::vector<std::string> texts;
  for (const Bytes& file : input.Files) {
    const auto code = std::span<const std::uint8_t>(file).subspan(position);
    const std::optional<Instruction> insn = DecodeInstruction(code, input.Mode);
    texts.push_back(insn && insn->Length == length ? FormatInstruction(code, input.Mode, position)
                                                   : std::string());
  }
  return texts;
}
}  // namespace

Signature BuildStartBytesSignature(const InstructionInput& input, std::size_t length) {
  Signature signature;
  if (input.Files.empty()) return signature;
  for (const Bytes& file : input.Files) length = std::min(length, file.size());
  const SignatureInput bytes{
      .Files = input.Files, .Form = WildcardForm::WholeBytes, .ForcedWildcards = input.Patched};
  for (std::size_t p = 0; p < length; ++p) signature.Tokens.push_back(ByteToken(bytes, p));
  const Bytes& first = input.Files.front();
  std::size_t position = 0;
  while (position < length) {
    const auto code = std::span<const std::uint8_t>(first).subspan(position, length - position);
    const std::optional<Instruction> insn = DecodeInstruction(code, input.Mode);
    if (!insn) break;
    std::vector<bool> masked;
    for (std::size_t i = 0; i < insn->Length; ++i) {
      masked.push_back(!signature.Tokens[position + i].fixed());
    }
    std::size_t variants = 1;
    for (const OperandField& field : insn->Fields) {
      std::set<Bytes> values;
      for (const Bytes& file : input.Files) {
        const auto from = file.begin() + static_cast<std::ptrdiff_t>(position + field.Offset);
        values.emplace(from, from + field.Size);
      }
      variants = std::max(variants, values.size());
    }
    SignatureLine line{position, insn->Length,
                       FormatInstruction(code, input.Mode, position, masked), variants};
    if (input.FileTexts) line.FileTexts = FileTextsAt(input, position, insn->Length);
    signature.Lines.push_back(std::move(line));
    position += insn->Length;
  }
  signature.Tokens.resize(position);
  TrimSignature(signature);
  return signature;
}

}  // namespace corvelan
