#include "disasm/pointer_loads.h"

#include <algorithm>
#include <array>

namespace corvelan {

namespace {
constexpr std::uint8_t DosCall = 0x21;
constexpr unsigned BitsPerByte = 8;
constexpr std::uint8_t HighByteShift = 8;

// The int 21h functions, by their number in ah, that take ds:dx as a pointer.
constexpr std::array<std::uint8_t, 26> DxPointerFunctions = {
    0x09,  // write a string ending in "$"
    0x0A,  // read a line from the keyboard into a buffer
    0x0F,  // open a file by its FCB
    0x10,  // close a file by its FCB
    0x11,  // find the first file by an FCB
    0x12,  // find the next file by an FCB
    0x13,  // delete files by an FCB
    0x14,  // read a record by an FCB
    0x15,  // write a record by an FCB
    0x16,  // create a file by its FCB
    0x17,  // rename a file by an FCB
    0x1A,  // set the disk transfer address
    0x25,  // set an interrupt vector to ds:dx
    0x39,  // make a directory
    0x3A,  // remove a directory
    0x3B,  // change the directory
    0x3C,  // create a file
    0x3D,  // open a file
    0x3F,  // read from a file into a buffer
    0x40,  // write to a file from a buffer
    0x41,  // delete a file
    0x43,  // get or set a file's attributes
    0x4B,  // load and run a program
    0x4E,  // find the first file
    0x56,  // rename a file
    0x5B,  // create a new file
};

bool TakesDxPointer(std::uint8_t function) {
  return std::find(DxPointerFunctions.begin(), DxPointerFunctions.end(), function) !=
         DxPointerFunctions.end();
}
}  // namespace

void PointerLoadTracker::step(std::size_t offset, const Instruction& insn) {
  // A register is read before the instruction writes it: mov bx, [bx] points with bx.
  for (auto pending = loads_.begin(); pending != loads_.end();) {
    if (pointsWith(insn, pending->first)) {
      used_.insert(pending->second);
      pending = loads_.erase(pending);
    } else {
      ++pending;
    }
  }
  if (insn.Calls || insn.LeavesStraightLine) {
    forget();
    return;
  }
  std::erase_if(loads_, [&](const auto& load) { return Holds(insn.Written, load.first); });
  if (Holds(insn.Written, RegisterAx)) ah_ = ahAfter(insn);
  if (insn.Load && insn.Load->Shift == 0 && insn.Load->Bits > BitsPerByte && !insn.Fields.empty() &&
      insn.Fields.front().LoadsRegister) {
    loads_[insn.Load->Register] = offset;
  }
}

void PointerLoadTracker::forget() {
  loads_.clear();
  ah_.reset();
}

bool PointerLoadTracker::pointsWith(const Instruction& insn, RegisterId reg) const {
  if (Holds(insn.Pointers, reg)) return true;
  return reg == RegisterDx && insn.Interrupt == DosCall && ah_ && TakesDxPointer(*ah_);
}

// ah once `insn`, which writes some part of ax, has run.
std::optional<std::uint8_t> PointerLoadTracker::ahAfter(const Instruction& insn) const {
  if (!insn.Load || insn.Load->Register != RegisterAx) return std::nullopt;
  const RegisterLoad& load = *insn.Load;
  if (load.Shift == 0 && load.Bits == BitsPerByte) return ah_;  // mov al, imm
  return static_cast<std::uint8_t>(load.Value << load.Shift >> HighByteShift);
}

}  // namespace corvelan
