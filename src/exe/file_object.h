// The file object. Every byte of an input file is reached through TCVLFile
// (or, for the two table readers, through its handle).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exe/exe_kind.h"
#include "platform/platform.h"
#include "support/console.h"

namespace corvelan {

inline constexpr std::size_t ReadBufferSize = 4096;
// The comparison's blocks are cut from reads of this size, so a file costs a
// read call per 16 blocks and no copy per block. Ten files' pieces and the
// console buffer stay within a core's level-2 cache, where the kernel's copy
// and the comparison find them: larger pieces make both slower.
inline constexpr std::size_t ReadAheadSize = 64 * 1024;
inline constexpr std::size_t MzHeaderSize = 32;
inline constexpr std::size_t NewHeaderSize = 248;

using NewHeaderBytes = std::array<std::uint8_t, NewHeaderSize>;

struct ReadBuffer {
  // The block last read: Count bytes inside the file's read-ahead, valid until the next fill.
  const std::uint8_t* Data = nullptr;
  std::uint16_t Count = 0;
  std::uint16_t Index = 0;  // 1-based current byte; 0 right after a fill

  void nextByte() { ++Index; }
  bool hasByte() const { return Index <= Count; }
  std::uint8_t currentByte() const { return Index == 0 ? 0 : Data[Index - 1u]; }
};

class TCVLFile {
 public:
  // Opens read-only, writes "Opened file ..." (unless the console shows no
  // progress). Errors end the run.
  void open(ConsoleState& con, const std::string& hostPath);
  void seek(std::int32_t position);
  std::uint16_t read(void* destination, std::uint16_t count);
  void readBlock();
  void readHeaderOffset();
  void readNewHeader();
  bool outOfBounds(std::int32_t position) const { return position < 0 || position > Size; }
  void checkPosition(std::int32_t position, std::string_view text);
  // The kind the new header makes the file: NE, LE (or LX), PE, or DosExe
  // when it is none of these.
  ExeKind headerKind() const;
  std::string positionText(std::int32_t position) const;
  std::string bytesAtText(std::int32_t position, std::uint8_t count);
  [[noreturn]] void failAt(std::string_view text);
  void close();

  // For the table readers: one unchecked read at `offset`; a failure or a
  // short read is left pending for the next checked operation.
  std::size_t readUnchecked(std::int32_t offset, void* destination, std::size_t count);
  // The same for the bytes of [offset, offset + count) that lie inside the
  // file: reading up to its end is no short read, so nothing is left pending.
  std::size_t readInside(std::int32_t offset, void* destination, std::size_t count);

  bool isOpen() const { return open_; }

  FileId FileRecord = -1;
  std::string Name;
  std::int32_t Size = 0;
  std::int32_t Position = 0;
  std::int32_t HeaderOffset = 0;
  NewHeaderBytes NewHeader{};
  std::int32_t NeHeaderFileOffset = 0;
  ReadBuffer Buffer;

 private:
  void check(int code);
  // Ends the run when a read gave fewer bytes than the file held at `open`:
  // it shrank while the run read it, and what was compared is not the file.
  void checkComplete(std::size_t asked, std::size_t got);
  // Reads the next piece behind what is left of the last one; the I/O code.
  int readAhead();
  // Hands on what was read ahead and not yet taken as blocks, putting the
  // operating-system file back at Position for any other operation.
  void dropReadAhead();

  ConsoleState* con_ = nullptr;
  bool open_ = false;
  // The size when opened (a size /NONE lowers does not count here) and the
  // system's position, which the table readers move too.
  std::uint64_t openedSize_ = 0;
  std::uint64_t hostPosition_ = 0;
  std::unique_ptr<std::uint8_t[]> ahead_;
  std::size_t aheadTaken_ = 0;  // bytes of ahead_ handed out as blocks
  std::size_t aheadCount_ = 0;  // bytes read into ahead_
  bool aheadAtEnd_ = false;     // the last read ahead reached the end of the file
  // A read ahead failed: blocks are read one at a time, so that an error is
  // reported only where the block that meets it is read.
  bool aheadFailed_ = false;
};

}  // namespace corvelan
