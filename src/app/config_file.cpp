#include "app/config_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/option_checks.h"
#include "app/run.h"
#include "platform/dos_paths.h"
#include "support/console.h"
#include "support/halt.h"
#include "support/option_table.h"
#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::string_view ConfigFileName = "CORVELAN.CFG";
constexpr std::size_t ConfigReadSize = 4096;
// DOS editors may close a text file with Ctrl-Z; nothing after it is read.
constexpr char EndOfTextMark = '\x1A';

struct ConfigFile {
  explicit ConfigFile(Platform& p) : platform(p) {}
  // An error ends the run in the middle of the file; the handle goes with it.
  ~ConfigFile() {
    if (handle >= 0) platform.close(handle);
  }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  Platform& platform;
  FileId handle = -1;
  // Wider than a DOS line counter so that a long file never reports a wrapped number.
  std::uint32_t LineNumber = 0;
  std::array<char, ConfigReadSize> buffer{};
  std::size_t used = 0;
  std::size_t next = 0;
  bool ended = false;
  bool afterCr = false;  // the last line ended at a CR, whose LF may follow

  // A read error ends the file quietly, like the end of the file.
  bool fill() {
    if (ended) return false;
    std::size_t got = 0;
    if (platform.read(handle, buffer.data(), buffer.size(), got) != io::Ok || got == 0) {
      ended = true;
      return false;
    }
    used = got;
    next = 0;
    return true;
  }

  bool nextChar(char& c) {
    if (next == used && !fill()) return false;
    c = buffer[next++];
    if (c == EndOfTextMark) {
      ended = true;
      used = next = 0;
      return false;
    }
    return true;
  }

  // One line without its line end (CR LF, LF or a lone CR, as DOS text
  // lines end), cut to the text limit; false when the file has no more lines.
  bool readLine(std::string& line) {
    line.clear();
    char c = 0;
    bool any = false;
    while (nextChar(c)) {
      const bool lineFeedOfPair = afterCr && c == '\n';
      afterCr = false;
      if (lineFeedOfPair) continue;
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        afterCr = true;
        break;
      }
      if (line.size() < MaxTextLength + 1) line += c;
    }
    Cut = line.size() > MaxTextLength;
    if (Cut) line.resize(MaxTextLength);
    return any;
  }
  bool Cut = false;  // the last line was longer than the text limit
};

struct ConfigEntry {
  std::string key;
  std::string value;
};

// A file that is there but cannot be read gets one warning line, so that
// settings a user relies on are not dropped without a word.
bool OpenConfig(Run& run, const std::string& hostPath, ConfigFile& file) {
  file.LineNumber = 0;
  const auto type = run.System.entryType(hostPath);
  if (!type) return false;
  if (type != EntryType::Regular) {
    WriteBullet(run, "Warning: the configuration file " + hostPath +
                         " is not a regular file and is not read");
    return false;
  }
  std::int64_t size = 0;
  FileId handle = -1;
  if (const int code = run.System.openRead(hostPath, handle, size); code != io::Ok) {
    WriteBullet(run, "Warning: the configuration file " + hostPath +
                         " cannot be read: " + IoErrorMessage(code));
    return false;
  }
  file.handle = handle;
  return true;
}

void CloseConfig(ConfigFile& file) {
  file.platform.close(file.handle);
  file.handle = -1;
}

bool ReadConfigEntry(ConfigFile& file, ConfigEntry& entry) {
  std::string line;
  for (;;) {
    ++file.LineNumber;
    if (!file.readLine(line)) return false;
    line = Trim(TextBefore(line, ';'));
    if (!line.empty()) break;
  }
  entry.key = Trim(UpperCase(TextBefore(line, '=')));
  entry.value = Trim(UpperCase(TextAfter(line, '=')));
  return true;
}

[[noreturn]] void ConfigError(Run& run, const ConfigFile& file, std::string_view message) {
  std::string report(LineEnd);
  report.append("Error in configuration file line ").append(std::to_string(file.LineNumber));
  report.append(":").append(LineEnd);
  report.append(message).append(LineEnd);
  report.append(LineEnd);
  WriteErrorLines(run, report,
                  "Error in configuration file line " + std::to_string(file.LineNumber) + ": " +
                      std::string(message));
  Halt(exit_code::ConfigError);
}

bool FindConfig(Run& run, ConfigFile& file) {
  Platform& platform = run.System;
  if (OpenConfig(run, HostPathOf(platform, ConfigFileName), file)) return true;
  const std::string beside =
      HostChild(HostDirectoryOf(platform.programPath()), std::string(ConfigFileName));
  return OpenConfig(run, ResolveCaseInsensitive(platform, AbsoluteHostPath(platform, beside)),
                    file);
}

int OptionOfKeyword(std::string_view keyword) {
  for (int id = FirstOption; id <= LastOption; ++id) {
    if (KeywordOf(id) == keyword) return id;
  }
  return -1;
}

void TakeEntry(Run& run, const ConfigFile& file, const ConfigEntry& entry) {
  const std::string_view key = entry.key;
  if (key.size() < 2 || (key.front() != '/' && key.front() != '-')) {
    ConfigError(run, file, "Entry is no option. Options start with \"-\" or \"/\".");
  }
  const std::string_view keyword = key.substr(1);
  const int id = OptionOfKeyword(keyword);
  if (id < 0) {
    ConfigError(run, file, std::string("Unknown switch \"").append(keyword).append("\""));
  }
  if (!OptionTable[static_cast<std::size_t>(id)].AllowedInConfig) {
    VerboseNewLine(run);
    ConfigError(run, file,
                std::string("The option ")
                    .append(keyword)
                    .append(" is not allowed in the configuration file."));
  }
  if (id == OptNAME) {
    if (entry.value.empty()) ConfigError(run, file, "Please give a value for the pascal file.");
    // A cut line would name a file the user never named.
    if (file.Cut) {
      ConfigError(run, file,
                  "The line is too long for a pascal file name: at most 255 characters.");
    }
    SetPasFileName(run, entry.value);
  }
  VerboseWrite(run, std::string(" /").append(keyword));
  run.SetFlag(id, true);
}
}  // namespace

void ReadConfiguration(Run& run) {
  ConfigFile file(run.System);
  if (!FindConfig(run, file)) return;
  VerboseWrite(run, " \xFE Configuration file:");
  ConfigEntry entry;
  while (ReadConfigEntry(file, entry)) TakeEntry(run, file, entry);
  CloseConfig(file);
  VerboseNewLine(run);
}

}  // namespace corvelan
