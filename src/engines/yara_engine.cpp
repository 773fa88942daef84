#include "engines/yara_engine.h"

#ifdef CORVELAN_HAVE_YARA
#include <yara.h>

#include <cstring>
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_YARA

namespace {
// Scans that take longer than this are not ones our rules should cause.
constexpr int ScanTimeoutSeconds = 60;

struct CompileMessages {
  std::string text;
  int count = 0;
  std::vector<std::string>* warnings = nullptr;  // null: warnings count as errors
};

void OnCompileMessage(int level, const char* /*file*/, int line, const YR_RULE* /*rule*/,
                      const char* message, void* user) {
  auto& messages = *static_cast<CompileMessages*>(user);
  if (level == YARA_ERROR_LEVEL_WARNING && messages.warnings != nullptr) {
    messages.warnings->emplace_back(message);
    return;
  }
  if (!messages.text.empty()) messages.text += "; ";
  messages.text += (level == YARA_ERROR_LEVEL_WARNING ? "warning" : "error");
  messages.text += " in line " + std::to_string(line) + ": " + message;
  ++messages.count;
}

int OnScanMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
  auto& scan = *static_cast<YaraScan*>(user);
  if (message == CALLBACK_MSG_SCAN_FINISHED) scan.Size = context->file_size;
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  const auto* rule = static_cast<const YR_RULE*>(data);
  YaraMatch match{rule->identifier, {}};
  const YR_STRING* string = nullptr;
  yr_rule_strings_foreach(rule, string) {
    std::vector<std::int64_t>& offsets = match.Offsets[string->identifier];
    // libyara 4.2 keeps matches at addresses that need not be aligned, so
    // each one is copied out before its fields are read.
    for (const YR_MATCH* hit = context->matches[string->idx].head; hit != nullptr;) {
      YR_MATCH copy;
      std::memcpy(&copy, hit, sizeof copy);
      if (!copy.is_private) offsets.push_back(copy.base + copy.offset);
      hit = copy.next;
    }
  }
  scan.Matches.push_back(std::move(match));
  return CALLBACK_CONTINUE;
}

std::string ScanErrorText(int code) {
  switch (code) {
    case ERROR_COULD_NOT_OPEN_FILE:
      return "could not open the file";
    case ERROR_COULD_NOT_MAP_FILE:
      return "could not map the file";
    case ERROR_SCAN_TIMEOUT:
      return "the scan timed out";
    case ERROR_INSUFFICIENT_MEMORY:
      return "not enough memory";
    default:
      return "libyara error " + std::to_string(code);
  }
}
}  // namespace

struct YaraRules::Impl {
  YR_RULES* rules = nullptr;
  ~Impl() {
    if (rules != nullptr) yr_rules_destroy(rules);
    yr_finalize();
  }
};

bool YaraAvailable() { return true; }

std::string YaraVersion() { return YR_VERSION; }

std::unique_ptr<YaraRules> YaraRules::Compile(std::string_view text, std::string& error,
                                              std::vector<std::string>* warnings) {
  error.clear();
  if (warnings != nullptr) warnings->clear();
  // Counted by the library: every Impl (made right here) finalizes once. The
  // first call holds one count for the rest of the process, so that the
  // library's tables are built once per run, not once per compile.
  static const int held = yr_initialize();
  if (held != ERROR_SUCCESS || yr_initialize() != ERROR_SUCCESS) {
    error = "libyara could not be initialised";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
    error = "libyara could not create a compiler";
    return nullptr;
  }
  CompileMessages messages;
  messages.warnings = warnings;
  yr_compiler_set_callback(compiler, OnCompileMessage, &messages);
  const std::string source(text);
  const int errors = yr_compiler_add_string(compiler, source.c_str(), nullptr);
  if (errors == 0 && messages.count == 0) {
    if (yr_compiler_get_rules(compiler, &impl->rules) != ERROR_SUCCESS) {
      messages.text = "libyara could not build the rules";
    }
  } else if (messages.text.empty()) {
    messages.text = "the rules do not compile";
  }
  yr_compiler_destroy(compiler);
  if (impl->rules == nullptr) {
    error = messages.text.empty() ? "the rules do not compile" : messages.text;
    return nullptr;
  }
  return std::unique_ptr<YaraRules>(new YaraRules(std::move(impl)));
}

YaraScan YaraRules::scanBuffer(const std::uint8_t* data, std::size_t size) const {
  YaraScan scan;
  const int code =
      yr_rules_scan_mem(impl_->rules, data, size, 0, OnScanMessage, &scan, ScanTimeoutSeconds);
  if (code != ERROR_SUCCESS) scan.Error = ScanErrorText(code);
  return scan;
}

YaraScan YaraRules::scanFile(const std::string& path) const {
  YaraScan scan;
  const int code =
      yr_rules_scan_file(impl_->rules, path.c_str(), 0, OnScanMessage, &scan, ScanTimeoutSeconds);
  if (code != ERROR_SUCCESS) scan.Error = ScanErrorText(code);
  return scan;
}

#else

struct YaraRules::Impl {};

bool YaraAvailable() { return false; }

std::string YaraVersion() { return ""; }

std::unique_ptr<YaraRules> YaraRules::Compile(std::string_view, std::string& error,
                                              std::vector<std::string>*) {
  error = "this build has no libyara";
  return nullptr;
}

// Never reached: Compile gives no rules object in this build.
YaraScan YaraRules::scanBuffer(const std::uint8_t*, std::size_t) const { return {}; }
YaraScan YaraRules::scanFile(const std::string&) const { return {}; }

#endif

YaraRules::YaraRules(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
YaraRules::~YaraRules() = default;

}  // namespace corvelan
