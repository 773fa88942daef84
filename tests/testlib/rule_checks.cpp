/*
 * Checks that a written YARA rule compiles without warnings and that its hex lines fall on real
 * instruction boundaries. ExpectReadableRule takes a sample file and start position from the
 * rule's comments, counts the bytes of the hex string line by line, and compares those offsets
 * with the ones Boundaries gets from objdump. Machine picks the instruction set from the sample's
 * headers, since the same bytes split differently in 16, 32 and 64-bit code.
 */
#include "testlib/rule_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "testlib/binary_runner.h"

namespace corvelan::testing {

namespace {
// What the rule writer comments a run of bytes with that the files do not
// share as one instruction; only these may hold nibble wildcards.
const std::string ByteRun = "bytes the files do not share as one instruction";

// Gives fewer than `count` bytes at the end of the file, and none when it cannot be opened;
// callers check the size.
std::vector<std::uint8_t> FileBytes(const std::string& path, long from, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(from);
  std::vector<std::uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The offsets at which objdump sees instructions begin, and the end of the last one.
std::set<std::size_t> Boundaries(const std::vector<std::uint8_t>& code,
                                 const std::string& machine) {
  TempDir dir;
  dir.write("code.bin", code);
  // An x86 instruction has at most 15 bytes, so a width of 16 keeps each one on a single line.
  const BinaryResult dump = RunTool({"objdump", "-D", "-b", "binary", "-m", machine, "-M", "intel",
                                     "--insn-width=16", dir / "code.bin"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  std::set<std::size_t> starts;
  static const std::regex Line("^\\s*([0-9a-f]+):\\t((?:[0-9a-f]{2} )+)");
  for (const std::string& line : Lines(dump.out)) {
    std::smatch parts;
    if (!std::regex_search(line, parts, Line)) continue;
    const std::size_t at = std::stoul(parts[1].str(), nullptr, 16);
    starts.insert(at);
    // Each byte is printed as two digits and a space: "b8 01 00 " at 10 (hex) has 9 characters, so
    // 16 and 16 + 3 = 19 are inserted.
    starts.insert(at + parts[2].str().size() / 3);
  }
  return starts;
}
// objdump's name for the code of the file: PE by its machine field, LE and
// LX 32-bit, anything else (COM, DOS EXE, NE) 16-bit.
std::string Machine(const std::string& path) {
  const std::vector<std::uint8_t> mz = FileBytes(path, 0, 0x40);
  if (mz.size() < 0x40 || mz[0] != 'M' || mz[1] != 'Z') return "i8086";
  // The offset of the newer header, little-endian: 80 00 00 00 gives 128. If it points past the
  // end of the file, the code counts as 16-bit.
  const long header = mz[0x3C] | mz[0x3D] << 8 | mz[0x3E] << 16 | long{mz[0x3F]} << 24;
  const std::vector<std::uint8_t> next = FileBytes(path, header, 6);
  if (next.size() < 6) return "i8086";
  if (next[0] == 'L' && (next[1] == 'E' || next[1] == 'X')) return "i386";
  if (next[0] != 'P' || next[1] != 'E') return "i8086";
  return (next[4] | next[5] << 8) == 0x8664 ? "i386:x86-64" : "i386";
}
}  // namespace

void ExpectReadableRule(const std::string& yaraFile, const std::string& directory) {
  SCOPED_TRACE(yaraFile);
  ASSERT_TRUE(OnPath("yara")) << "yara is not installed";
  ASSERT_TRUE(OnPath("objdump")) << "objdump is not installed (binutils)";
  std::ifstream in(yaraFile);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The first file the comments name, and its start position.
  std::smatch first;
  ASSERT_TRUE(std::regex_search(text, first, std::regex("\n//   (.+) at (\\d+) \\(")));
  const std::string named = first[1].str();
  const std::string file = named.starts_with('/') ? named : directory + "/" + named;
  const long start = std::stol(first[2].str());
  // The rule is also run on its sample, but only the exit code and warnings are judged, not
  // whether it matched.
  const BinaryResult compiled = RunTool({"yara", "--fail-on-warnings", yaraFile, file});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.err << text;
  EXPECT_EQ(compiled.err, "") << text;

  const std::size_t open = text.find("$sig = {\n");
  // A rule without a hex string has no instruction lines to check.
  if (open == std::string::npos) return;
  const std::string machine = Machine(file);
  // 9 is the length of the searched text, so reading starts on the first hex line.
  std::istringstream hex(text.substr(open + 9));
  std::smatch trim;
  const long front =
      std::regex_search(text, trim, std::regex(", (\\d+) wildcard byte\\(s\\) in front"))
          ? std::stol(trim[1].str())
          : 0;
  struct Line {
    std::size_t Offset = 0;
    bool Instruction = false;
  };
  std::vector<Line> lines;
  std::size_t length = 0;
  for (std::string line; std::getline(hex, line) && line.find('}') == std::string::npos;) {
    const std::size_t comment = line.find("//");
    ASSERT_NE(comment, std::string::npos) << "a hex line without its comment: " << line;
    const bool instruction = line.substr(comment + 3) != ByteRun;
    lines.push_back({length, instruction});
    std::istringstream tokens(line.substr(0, comment));
    // One token stands for one byte, wildcard or not, so `length` is both the next line's offset
    // and, at the end, the signature's size.
    for (std::string token; tokens >> token; ++length) {
      if (instruction) {
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{2}|\\?\\?")))
            << "a nibble wildcard inside an instruction: " << line;
      }
    }
  }
  ASSERT_FALSE(lines.empty()) << text;
  // Disassembly starts at the signature's first byte, so both sides count from 0. The 16 extra
  // bytes let the last instruction decode whole: with start 256, front 2 and length 20, 36 bytes
  // are read from 258.
  const std::set<std::size_t> ends =
      Boundaries(FileBytes(file, start + front, length + 16), machine);
  for (const Line& line : lines) {
    if (line.Instruction) {
      EXPECT_TRUE(ends.count(line.Offset))
          << "an instruction line at " << line.Offset << " where objdump sees none begin\n"
          << text;
    }
  }
  EXPECT_TRUE(ends.count(length)) << "the signature ends inside an instruction\n" << text;
}

}  // namespace corvelan::testing
