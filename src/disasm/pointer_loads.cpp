#include "disasm/pointer_loads.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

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

bool Holds(const std::vector<RegisterId>& registers, RegisterId reg) {
  return std::find(registers.begin(), registers.end(), reg) != registers.end();
}

// What the straight line has told so far: the loads whose register still
// holds their value, and ah where a mov set it.
class Tracker {
 public:
  void step(std::size_t at, const Instruction& insn, std::vector<std::size_t>& used) {
    // A register is read before the instruction writes it: mov bx, [bx] points with bx.
    for (auto pending = loads_.begin(); pending != loads_.end();) {
      if (pointsWith(insn, pending->first)) {
        used.push_back(pending->second);
        pending = loads_.erase(pending);
      } else {
        ++pending;
      }
    }
    if (insn.Calls || insn.LeavesStraightLine) {
      forget();
      return;
    }
    for (const RegisterId reg : insn.Written) loads_.erase(reg);
    if (Holds(insn.Written, RegisterAx)) ah_ = ahAfter(insn);
    if (insn.Load && insn.Load->Shift == 0 && insn.Load->Bits > BitsPerByte &&
        !insn.Fields.empty() && insn.Fields.front().LoadsRegister) {
      loads_[insn.Load->Register] = at;
    }
  }

  void forget() {
    loads_.clear();
    ah_.reset();
  }

 private:
  bool pointsWith(const Instruction& insn, RegisterId reg) const {
    if (Holds(insn.Pointers, reg)) return true;
    return reg == RegisterDx && insn.Interrupt == DosCall && ah_ && TakesDxPointer(*ah_);
  }

  // ah once `insn`, which writes some part of ax, has run.
  std::optional<std::uint8_t> ahAfter(const Instruction& insn) const {
    if (!insn.Load || insn.Load->Register != RegisterAx) return std::nullopt;
    const RegisterLoad& load = *insn.Load;
    if (load.Shift == 0 && load.Bits == BitsPerByte) return ah_;  // mov al, imm
    return static_cast<std::uint8_t>(load.Value << load.Shift >> HighByteShift);
  }

  std::map<RegisterId, std::size_t> loads_;  // register -> offset of its load
  std::optional<std::uint8_t> ah_;
};
}  // namespace

std::vector<std::size_t> PointerLoads(std::span<const std::uint8_t> code, CpuMode mode) {
  std::vector<std::size_t> used;
  Tracker tracker;
  std::size_t at = 0;
  while (at < code.size()) {
    const std::optional<Instruction> insn = DecodeInstruction(code.subspan(at), mode);
    if (!insn) {
      // Bytes that begin no instruction break the straight line; the next may begin one.
      tracker.forget();
      ++at;
      continue;
    }
    tracker.step(at, *insn, used);
    at += insn->Length;
  }
  std::sort(used.begin(), used.end());
  return used;
}

}  // namespace corvelan
