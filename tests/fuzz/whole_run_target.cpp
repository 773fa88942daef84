#include "fuzz/whole_run_target.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>

#include "app/run.h"
#include "app/run_program.h"
#include "engines/clamav_engine.h"
#include "engines/yara_engine.h"
#include "support/halt.h"
#include "testlib/exit_codes.h"

namespace corvelan::fuzz {

namespace {
constexpr std::size_t ControlSize = 4;
constexpr std::uint8_t TerminalBit = 0x01;
constexpr std::uint8_t HostConsoleBit = 0x02;
constexpr std::uint8_t DiskFullBit = 0x04;
constexpr std::uint8_t ConfigBit = 0x08;
constexpr std::uint8_t ConfigInWorkDirBit = 0x10;
// The fault's call: the low three bits of the second control byte and its
// bit 6 as the fourth; the I/O result in bits 3 to 5.
constexpr std::uint8_t FaultCallMask = 0x07;
constexpr int FaultCallHighShift = 6;
constexpr int FaultCodeShift = 3;
constexpr std::uint8_t FaultCodeMask = 0x07;

// A command line of more words adds nothing the fuzzer could not reach with
// these, only time.
constexpr std::size_t MaxWords = 64;

constexpr std::string_view WorkDir = "/work/";
constexpr std::string_view ConfigName = "CORVELAN.CFG";
// Either engine refusing a rule the program wrote.
constexpr std::string_view SelfTestFailed[] = {"YARA self-test failed", "ClamAV self-test failed"};

constexpr std::array<int, 8> IoCodes = {io::FileNotFound,   io::PathNotFound,  io::TooManyOpenFiles,
                                        io::AccessDenied,   io::InvalidHandle, io::DiskReadError,
                                        io::DiskWriteError, io::WriteProtected};

std::vector<KeyPress> Keys(std::string_view bytes) {
  std::vector<KeyPress> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    if (c == 0 && i + 1 < bytes.size()) {
      keys.push_back({0, static_cast<std::uint8_t>(bytes[++i])});
    } else {
      keys.push_back({c, 0});
    }
  }
  return keys;
}

std::string ConfigPath(const WholeRunInput& input, const FaultyPlatform& platform) {
  if (input.configInWorkDir) return std::string(WorkDir) + std::string(ConfigName);
  return platform.program.substr(0, platform.program.rfind('/') + 1) + std::string(ConfigName);
}

// The Pascal file as the program writes it for `entries` bytes: entries of
// "$hh" joined by ", " (none after the last of the length), fourteen a line,
// each line indented, the last one ended. 'h' stands for any hex digit.
std::string PasFileShape(std::int64_t entries, std::int32_t length) {
  const std::int64_t written = std::max<std::int64_t>(0, std::min<std::int64_t>(entries, length));
  const std::string indent = "        ";
  std::string shape = indent;
  for (std::int64_t n = 1; n <= written; ++n) {
    shape += "$hh";
    if (n < length) shape += ", ";
    if (n % 14 == 0) shape += "\r\n" + indent;
  }
  return shape + "\r\n";
}

bool FitsShape(const std::vector<std::uint8_t>& bytes, const std::string& shape) {
  if (bytes.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool hex = std::isdigit(bytes[i]) || (bytes[i] >= 'A' && bytes[i] <= 'F');
    if (shape[i] == 'h' ? !hex : bytes[i] != static_cast<std::uint8_t>(shape[i])) return false;
  }
  return true;
}
// Every file the run made and left, besides the Pascal file, is a rule file
// it finished; a YARA file compiles. The program's own check of its YARA rule
// fails only on a read fault or for a signature too weak to search for.
std::string RuleFilesViolation(const WholeRunInput& input, const Run& run, int code,
                               const FaultyPlatform& platform) {
  for (const auto& [path, times] : platform.created) {
    if (path == run.PasHostPath || !platform.exists(path)) continue;
    const RuleFile* rule = nullptr;
    for (const RuleFile* file : {&run.Rules.Yara, &run.Rules.Clamav, &run.Rules.Peid}) {
      if (file->Host == path) rule = file;
    }
    if (rule == nullptr || !rule->Finished) return "unfinished file left: " + path;
    std::string error;
    // A warning is kept in the rule as a comment, not a reason to refuse it.
    std::vector<std::string> warnings;
    if (rule == &run.Rules.Yara && YaraAvailable() &&
        YaraRules::Compile(platform.fileText(path), error, &warnings) == nullptr) {
      return "YARA file that does not compile: " + error;
    }
    if (rule == &run.Rules.Clamav && ClamavAvailable() &&
        ClamavDatabase::Load(platform.fileText(path), error) == nullptr) {
      return "ClamAV file that does not load: " + error;
    }
  }
  if (input.fault != FaultyPlatform::Call::None || code != exit_code::Fatal) return {};
  // The fatal message is the line in front of the last one; the words and
  // file names a run echoes may hold any text.
  for (const std::string* console : {&platform.out, &platform.err}) {
    const std::size_t abort = console->rfind("Aborting Corvelan");
    const std::size_t end = abort == std::string::npos ? abort : console->rfind('\n', abort);
    if (end == std::string::npos || end == 0) continue;
    const std::size_t begin = console->rfind('\n', end - 1);
    const std::string line = console->substr(begin == std::string::npos ? 0 : begin + 1,
                                             end - (begin == std::string::npos ? 0 : begin + 1));
    // The message starts behind the bullet, which the host console writes in
    // UTF-8; a signature the scanner warns about (too weak to search for) is
    // refused on purpose.
    const std::size_t message = line.find(' ', 1);
    const auto failed = [&](std::string_view text) {
      return line.compare(message + 1, text.size(), text) == 0;
    };
    if (message != std::string::npos &&
        std::any_of(std::begin(SelfTestFailed), std::end(SelfTestFailed), failed) &&
        line.find("does not compile: warning") == std::string::npos) {
      return line;
    }
  }
  return {};
}
}  // namespace

std::string EncodeWholeRun(const WholeRunInput& input) {
  std::string out(ControlSize, '\0');
  out[0] = static_cast<char>(
      (input.terminal ? TerminalBit : 0) | (input.hostConsole ? HostConsoleBit : 0) |
      (input.diskFull ? DiskFullBit : 0) | (input.hasConfig ? ConfigBit : 0) |
      (input.configInWorkDir ? ConfigInWorkDirBit : 0));
  const auto call = static_cast<std::uint8_t>(input.fault);
  out[1] = static_cast<char>((call & FaultCallMask) | ((call >> 3) << FaultCallHighShift) |
                             (input.faultCode << FaultCodeShift));
  out[2] = static_cast<char>(input.faultNth);
  out[3] = static_cast<char>(input.breakAfter);
  for (std::size_t i = 0; i < input.words.size(); ++i) {
    if (i > 0) out += '\n';
    out += input.words[i];
  }
  for (const std::string* section : {&input.config, &input.keys}) {
    out += SectionSeparator;
    out += *section;
  }
  for (const std::string& file : input.files) {
    out += SectionSeparator;
    out += file;
  }
  return out;
}

WholeRunInput DecodeWholeRun(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, ControlSize> control{};
  std::copy(data, data + std::min(size, ControlSize), control.begin());
  const std::string_view rest(reinterpret_cast<const char*>(data) + std::min(size, ControlSize),
                              size - std::min(size, ControlSize));
  WholeRunInput input;
  input.terminal = control[0] & TerminalBit;
  input.hostConsole = control[0] & HostConsoleBit;
  input.diskFull = control[0] & DiskFullBit;
  input.hasConfig = control[0] & ConfigBit;
  input.configInWorkDir = control[0] & ConfigInWorkDirBit;
  const int call = (control[1] & FaultCallMask) | (((control[1] >> FaultCallHighShift) & 1) << 3);
  input.fault = call < static_cast<int>(FaultyPlatform::Call::None)
                    ? static_cast<FaultyPlatform::Call>(call)
                    : FaultyPlatform::Call::None;
  input.faultCode = static_cast<std::uint8_t>((control[1] >> FaultCodeShift) & FaultCodeMask);
  input.faultNth = control[2];
  input.breakAfter = control[3];

  std::vector<std::string> sections = Split(rest, SectionSeparator);
  input.words = Split(sections[0], "\n");
  if (input.words.size() == 1 && input.words[0].empty()) input.words.clear();
  if (input.words.size() > MaxWords) input.words.resize(MaxWords);
  if (sections.size() > 1) input.config = sections[1];
  if (sections.size() > 2) input.keys = sections[2];
  for (std::size_t i = 3; i < sections.size() && input.files.size() < WholeRunFileNames.size();
       ++i) {
    input.files.push_back(sections[i]);
  }
  return input;
}

std::string WholeRunViolation(const std::uint8_t* data, std::size_t size) {
  const WholeRunInput input = DecodeWholeRun(data, size);
  FaultyPlatform platform;
  platform.terminal = input.terminal;
  if (!input.hostConsole) platform.env["CORVELAN_CONSOLE"] = "dos";
  if (input.diskFull) platform.free = 0;

  std::map<std::string, std::vector<std::uint8_t>> before;
  for (std::size_t i = 0; i < input.files.size(); ++i) {
    before[std::string(WorkDir) + std::string(WholeRunFileNames[i])].assign(input.files[i].begin(),
                                                                            input.files[i].end());
  }
  if (input.hasConfig) {
    before[ConfigPath(input, platform)].assign(input.config.begin(), input.config.end());
  }
  for (const auto& [path, bytes] : before) platform.addFile(path, bytes);
  platform.pressKeys(Keys(input.keys));
  if (input.fault != FaultyPlatform::Call::None) {
    platform.failCall(input.fault, input.faultNth, IoCodes[input.faultCode]);
  }
  // Never the very first call: that one sets up the console, before the run.
  if (input.breakAfter != 0) platform.interruptAfterCalls(input.breakAfter);

  Run run(platform, input.words);
  const int code = RunProgram(run);

  if (!testing::ProgramExitCodes.count(code)) return "exit code " + std::to_string(code);
  if (platform.stdoutFailed && code == exit_code::Normal) {
    return "standard output failed and the run ended with 0";
  }
  if (platform.openHandles() != 0) {
    return std::to_string(platform.openHandles()) + " file handle(s) left open";
  }
  if (run.ExitHandlerRuns != 1) {
    return "exit handler ran " + std::to_string(run.ExitHandlerRuns) + " times";
  }
  if (!platform.createdWhileReading.empty()) {
    return "created over a file open for reading: " + platform.createdWhileReading;
  }
  // An old file stays whole until a whole one replaces it; only the Pascal
  // file's name may be left free, where the run found no equal byte.
  for (const auto& [path, bytes] : before) {
    if (platform.created.count(path)) continue;
    if (!platform.exists(path) && path == run.PasHostPath) continue;
    if (!platform.exists(path) || platform.file(path) != bytes) return "changed: " + path;
  }
  if (platform.created.count(run.PasHostPath) && platform.exists(run.PasHostPath) &&
      !FitsShape(platform.file(run.PasHostPath), PasFileShape(run.PasEntryCount, run.PasLength))) {
    return "incomplete Pascal file: " + platform.fileText(run.PasHostPath);
  }
  return RuleFilesViolation(input, run, code, platform);
}

}  // namespace corvelan::fuzz
