/*
 * Keeps three things in step for one input file: Position, the offset callers see; hostPosition_,
 * where the system's file stands; and the bytes read ahead but not yet handed out, which lie
 * between the two. open comes first, since it sets the console that reads and seeks go through.
 * readBlock cuts its blocks from larger pieces, while read and seek give those up before they use
 * the handle. Reads for the tables bypass Position and leave a failure in PendingIoError, which
 * the next check reports.
 */
#include "exe/file_object.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "exe/image_layout.h"
#include "exe/little_endian.h"
#include "support/console.h"
#include "support/position_arithmetic.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::int64_t LargestFileSize = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t WideHexLimit = 65536;
}  // namespace

// A code of the operation itself wins over a pending one; the pending one is cleared either way,
// so it is reported at most once.
void TCVLFile::check(int code) {
  if (code == 0 && con_->PendingIoError != 0) code = con_->PendingIoError;
  con_->PendingIoError = 0;
  CheckIo(*con_, code, Name);
}

void TCVLFile::open(ConsoleState& con, const std::string& hostPath) {
  con_ = &con;
  Name = hostPath;
  // A pipe or a device would wait for bytes that may never come, or never end.
  if (con.System.entryType(hostPath) == EntryType::Other) {
    FatalError(con, Name + " is not a regular file: only files can be compared.");
  }
  std::int64_t size = 0;
  check(con.System.openRead(hostPath, FileRecord, size));
  // Positions are signed 32-bit throughout, so larger files cannot be handled.
  // The file is not counted as opened yet, so it is closed here.
  if (size > LargestFileSize) {
    con.System.close(FileRecord);
    FatalError(con, Name + " is too large: files of 2 GiB or more cannot be compared.");
  }
  open_ = true;
  openedSize_ = static_cast<std::uint64_t>(size);
  hostPosition_ = 0;
  Size = static_cast<std::int32_t>(size);
  Position = 0;
  HeaderOffset = 0;
  NewHeader.fill(0);
  if (con.ProgressShown) WriteBullet(con, "Opened file \"" + Name + "\"");
}

// After one block of a 64 KiB piece read from 0, the system stands at 65536 and Position at 4096,
// so it seeks back. With every byte taken the two agree and no seek is needed.
void TCVLFile::dropReadAhead() {
  if (aheadCount_ == 0) return;
  const bool ahead = aheadTaken_ < aheadCount_;
  aheadTaken_ = aheadCount_ = 0;
  aheadAtEnd_ = false;
  if (!ahead) return;
  hostPosition_ = static_cast<std::uint32_t>(Position);
  check(con_->System.seek(FileRecord, static_cast<std::uint32_t>(Position)));
}

void TCVLFile::seek(std::int32_t position) {
  aheadTaken_ = aheadCount_ = 0;
  aheadAtEnd_ = false;
  if (position > Size) WriteProblem(*con_, "TCVLFile.seek: jump out of file");
  check(con_->System.seek(FileRecord, static_cast<std::uint32_t>(position)));
  Position = position;
  hostPosition_ = static_cast<std::uint32_t>(position);
}

// Needs hostPosition_ as it was before the read. With 5000 bytes at open and a read of 4096 at
// 4096, 904 bytes are held: getting 904 is complete, getting 900 ends the run.
void TCVLFile::checkComplete(std::size_t asked, std::size_t got) {
  const std::uint64_t held = hostPosition_ < openedSize_ ? openedSize_ - hostPosition_ : 0;
  hostPosition_ += got;
  if (got < std::min<std::uint64_t>(asked, held)) CheckIo(*con_, io::DiskReadError, Name);
}

std::uint16_t TCVLFile::read(void* destination, std::uint16_t count) {
  dropReadAhead();
  std::size_t got = 0;
  check(con_->System.read(FileRecord, destination, count, got));
  checkComplete(count, got);
  Position = Advance(Position, got);
  return static_cast<std::uint16_t>(got);
}

// Needs less than a block left over, or the subtraction for `want` would wrap; readBlock sees to
// that. For a file of 100000 bytes the first piece is 65536 bytes and the second 34464.
int TCVLFile::readAhead() {
  if (!ahead_) ahead_ = std::make_unique_for_overwrite<std::uint8_t[]>(ReadAheadSize);
  // What is left of the last read goes in front, the next read behind it.
  const std::size_t left = aheadCount_ - aheadTaken_;
  std::memmove(ahead_.get(), ahead_.get() + aheadTaken_, left);
  aheadTaken_ = 0;
  aheadCount_ = left;
  // At least a block, at most what the file holds beyond it.
  const std::int64_t beyond = std::int64_t{Size} - Position - static_cast<std::int64_t>(left);
  std::size_t want = ReadBufferSize - left;
  if (!aheadFailed_ && beyond > static_cast<std::int64_t>(want)) {
    want = static_cast<std::size_t>(std::min<std::int64_t>(beyond, ReadAheadSize - left));
  }
  std::size_t got = 0;
  const int code = con_->System.read(FileRecord, ahead_.get() + left, want, got);
  // The first failure drops the leftover too, goes back to Position, where that leftover began,
  // and tries again with a single block. The flag stays set, so this recursion happens only once.
  if (code != io::Ok && !aheadFailed_) {
    aheadFailed_ = true;
    aheadCount_ = 0;
    hostPosition_ = static_cast<std::uint32_t>(Position);
    const int seekCode = con_->System.seek(FileRecord, static_cast<std::uint32_t>(Position));
    return seekCode != io::Ok ? seekCode : readAhead();
  }
  if (code == io::Ok) checkComplete(want, got);
  aheadCount_ = left + got;
  aheadAtEnd_ = got < want;
  return code;
}

void TCVLFile::readBlock() {
  int code = io::Ok;
  // At the end a read is still made once nothing is left, as a plain read would be.
  const std::size_t left = aheadCount_ - aheadTaken_;
  // A tail shorter than a block is handed out without another read once the end was met.
  if (left < ReadBufferSize && (!aheadAtEnd_ || left == 0)) {
    code = readAhead();
  } else {
    // A block from what was read ahead still sees a Ctrl-Break, as a read would.
    con_->System.checkBreak();
  }
  const std::size_t count = std::min(ReadBufferSize, aheadCount_ - aheadTaken_);
  Buffer.Data = ahead_.get() + aheadTaken_;
  Buffer.Count = static_cast<std::uint16_t>(count);
  Buffer.Index = 0;
  aheadTaken_ += count;
  check(code);
  Position = Advance(Position, count);
}

// Position stays put while the system's file moves, so a seek must come before the next read or
// readBlock. Bytes not delivered are zeroed, and an error already pending is kept over a newer
// one.
std::size_t TCVLFile::readUnchecked(std::int32_t offset, void* destination, std::size_t count) {
  aheadTaken_ = aheadCount_ = 0;
  aheadAtEnd_ = false;
  std::size_t got = 0;
  int code = con_->System.seek(FileRecord, static_cast<std::uint32_t>(offset));
  if (code == 0) code = con_->System.read(FileRecord, destination, count, got);
  hostPosition_ = std::uint64_t{static_cast<std::uint32_t>(offset)} + got;
  if (got < count) std::memset(static_cast<std::uint8_t*>(destination) + got, 0, count - got);
  if (code == 0 && got < count) code = io::DiskReadError;
  if (code != 0 && con_->PendingIoError == 0) con_->PendingIoError = code;
  return got;
}

// At offset 90 of a 100-byte file, a count of 40 reads 10 bytes; the other 30 of the destination
// are not touched, not even zeroed.
std::size_t TCVLFile::readInside(std::int32_t offset, void* destination, std::size_t count) {
  if (offset < 0 || offset >= Size) return 0;
  return readUnchecked(offset, destination,
                       std::min(count, static_cast<std::size_t>(Size - offset)));
}

void TCVLFile::readHeaderOffset() {
  seek(static_cast<std::int32_t>(mz::NewHeaderOffsetField));
  std::uint8_t bytes[4];
  const auto current = static_cast<std::uint32_t>(HeaderOffset);
  // Bytes a short read does not deliver keep the old offset's value: a file of 62 bytes supplies
  // only the lower two.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(current >> (8 * i));
  read(bytes, sizeof bytes);
  HeaderOffset = static_cast<std::int32_t>(ReadDword(bytes));
}

void TCVLFile::readNewHeader() {
  seek(HeaderOffset);
  read(NewHeader.data(), static_cast<std::uint16_t>(NewHeader.size()));
  NeHeaderFileOffset = HeaderOffset;
}

// PE needs all four signature bytes, the others just the first word.
ExeKind TCVLFile::headerKind() const {
  if (std::equal(pe::Signature.begin(), pe::Signature.end(), NewHeader.begin())) {
    return PortableExe;
  }
  const std::uint16_t first = ReadWord(NewHeader.data());
  if (first == ne::Signature) return NewExe;
  if (first == le::LxSignature || first == le::Signature) return LinearExe;
  return DosExe;
}

std::string TCVLFile::positionText(std::int32_t position) const {
  std::string text = "[" + DecText(position) + " / ";
  // Size counts as well, so positions inside one large file all get the wide form.
  if (Size >= WideHexLimit || position >= WideHexLimit) {
    text += HexLong(position);
  } else {
    text += HexWord(static_cast<std::uint16_t>(position & 0xFFFF));
  }
  return text + "h]";
}

// The end itself passes: with Size 100, position 100 is accepted, while 101 and -1 end the run.
void TCVLFile::checkPosition(std::int32_t position, std::string_view text) {
  if (!outOfBounds(position)) return;
  const std::string message = Name + " - the position " + positionText(position) +
                              " is out of file bounds " + positionText(Size) + ".";
  if (text.empty()) FatalError(*con_, message);
  WriteProblem(*con_, message);
  FatalError(*con_, text);
}

// Moves Position. Near the end fewer bytes are listed than the count in the text says.
std::string TCVLFile::bytesAtText(std::int32_t position, std::uint8_t count) {
  if (count == 0) return {};
  seek(position);
  std::array<std::uint8_t, 255> bytes{};
  const std::uint16_t got = read(bytes.data(), count);
  std::string text = DecText(count) + " bytes at position " + positionText(position) + ":";
  for (std::uint16_t i = 0; i < got; ++i) text += " " + HexByte(bytes[i]);
  return text;
}

void TCVLFile::failAt(std::string_view text) {
  const std::string cause = Name + " " + std::string(text);
  // Written before the bytes are fetched, so the cause is shown even if that read ends the run.
  WriteProblem(*con_, cause);
  FatalErrorAfterCause(*con_, cause, bytesAtText(Position, 10));
}

void TCVLFile::close() {
  // Makes a second close, or one without an open, do nothing.
  if (!open_) return;
  open_ = false;
  con_->System.close(FileRecord);
}

}  // namespace corvelan
