// The macro commands as start steps (see exe/entry_steps.h): each moves a
// place (position and RVA) on by the instruction the file holds there.
#pragma once

#include <cstdint>
#include <vector>

#include "disasm/opcodes.h"
#include "exe/entry_steps.h"
#include "exe/image_layout.h"

namespace corvelan {

namespace steps {
// A COM image is loaded at offset 100h behind the program segment prefix,
// which a MOV value and a far pointer count in; 16-bit values wrap at 64 KiB.
inline constexpr std::int64_t ComOrigin = 0x100;
inline constexpr std::int64_t SegmentSpan = 0x10000;
inline constexpr std::int64_t ComBack = SegmentSpan - ComOrigin;
inline constexpr std::int64_t ComBackParagraphs = SegmentSpan - ComOrigin / ParagraphSize;

inline constexpr std::int64_t NearJumpSize = 3;
inline constexpr std::int64_t ShortJumpSize = 2;
inline constexpr std::int64_t Jump32Size = 5;

// The opcodes each command follows.
inline const std::vector<std::uint8_t> NearJumps = {OpNearCall, OpNearJump};
inline const std::vector<std::uint8_t> ShortJumps = {OpShortJump, OpJumpIfZero, OpJumpIfCxZero};
inline const std::vector<std::uint8_t> MovLoads = {0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
// FF 2E "jmp far [disp16]" as one little-endian word.
inline constexpr std::int64_t FarJumpWord = ModRmFarJumpDirect * 0x100 + OpGroupFF;

inline std::vector<std::int64_t> Values(const std::vector<std::uint8_t>& opcodes) {
  return {opcodes.begin(), opcodes.end()};
}
}  // namespace steps

// A skip moves position and RVA alike.
template <class D>
Place<typename D::Value> SkipStep(D&, const Place<typename D::Value>& from, std::int64_t count) {
  return {from.Position + count, from.Rva + count};
}

namespace steps {
// Where a relative step lands, and the RVA moved as far.
template <class D>
Place<typename D::Value> Moved(D& d, const Place<typename D::Value>& from,
                               const typename D::Value& move) {
  const typename D::Value to = d.Bind(from.Position + move);
  return {to, from.Rva + (to - from.Position)};
}
}  // namespace steps

// j: E8h/E9h near call or jump, EBh/74h/E3h short jump (conditional ones as
// taken). `nears` and `shorts` are the opcodes of each class to accept.
template <class D>
Place<typename D::Value> NearJumpStep(D& d, const Place<typename D::Value>& from,
                                      const std::vector<std::uint8_t>& nears,
                                      const std::vector<std::uint8_t>& shorts) {
  using V = typename D::Value;
  const V at = from.Position;
  const V move = d.ByOpcode(
      at, nears,
      [&] {
        // A backward jump that would reach or pass the start of the file is
        // taken as a forward jump within its 64 KB segment.
        const V disp = d.I16(at + 1);
        return disp + steps::NearJumpSize +
               (d.BothNegative(disp + steps::NearJumpSize, at + disp - 1) & steps::SegmentSpan);
      },
      shorts, [&] { return d.I8(at + 1) + steps::ShortJumpSize; });
  return steps::Moved(d, from, move);
}

// k: E8h with a 32-bit displacement.
template <class D>
Place<typename D::Value> Jump32Step(D& d, const Place<typename D::Value>& from) {
  using V = typename D::Value;
  const V at = from.Position;
  d.Expect(d.U8(at), {OpNearCall}, StepFault::NoInstruction);
  return steps::Moved(d, from, d.I32(at + 1) + steps::Jump32Size);
}

// r: E9h with a 32-bit displacement, applied to the RVA and mapped.
template <class D>
Place<typename D::Value> RvaJumpStep(D& d, const Place<typename D::Value>& from) {
  using V = typename D::Value;
  const V at = from.Position;
  d.Expect(d.U8(at), {OpNearJump}, StepFault::NoInstruction);
  const V rva = from.Rva + d.I32(at + 1) + steps::Jump32Size;
  return {d.MapRva(rva), rva};
}

// m: B8h..BFh "MOV reg, value"; in a COM file the value lies behind 100h.
// `opcodes` are the registers to accept.
template <class D>
Place<typename D::Value> MovJumpStep(D& d, const Place<typename D::Value>& from,
                                     const std::vector<std::uint8_t>& opcodes, bool com) {
  using V = typename D::Value;
  const V at = from.Position;
  d.Expect(d.U8(at), steps::Values(opcodes), StepFault::NoInstruction);
  const V value = d.U16(at + 1);
  return steps::Moved(d, from, com ? (value + steps::ComBack) % steps::SegmentSpan : value);
}

// c: 9Ah far call, segment:offset counted from the load image, no fold.
template <class D>
Place<typename D::Value> LongCallStep(D& d, const Place<typename D::Value>& from) {
  using V = typename D::Value;
  const V at = from.Position;
  d.Expect(d.U8(at), {OpFarCall}, StepFault::NoInstruction);
  const V to = d.Bind((d.U16(at + 3) + d.U16(V(mz::HeaderParagraphsField))) *
                          static_cast<std::int64_t>(ParagraphSize) +
                      d.U16(at + 1));
  return {to, V(0)};
}

// f, first half: FF 2E "jmp far [disp16]"; where the far pointer lies.
template <class D>
typename D::Value FarPointerStep(D& d, const typename D::Value& at) {
  d.Expect(d.U16(at), {steps::FarJumpWord}, StepFault::NoInstruction);
  return (d.U16(at + 2) + steps::ComBack) % steps::SegmentSpan;
}

// f, second half: the pointer's segment, less the COM origin in
// paragraphs, and offset; the RVA stays.
template <class D>
Place<typename D::Value> FarTargetStep(D& d, const typename D::Value& pointer,
                                       const typename D::Value& rva) {
  using V = typename D::Value;
  const V segment = (d.U16(pointer + 2) + steps::ComBackParagraphs) % steps::SegmentSpan;
  return {d.Bind(segment * static_cast<std::int64_t>(ParagraphSize) + d.U16(pointer)), rva};
}

}  // namespace corvelan
