#include "engines/yara_engine.h"

#ifdef CORVELAN_HAVE_YARA
#include <yara.h>

#include <cstring>

#ifdef CORVELAN_YARA_LIBRARY
#include "platform/shared_library.h"
#endif
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_YARA

namespace {
// A shared libyara is opened on first use, so that runs without rules load
// neither it nor the libraries it pulls in.
struct YaraLibrary {
  decltype(&yr_initialize) initialize = nullptr;
  decltype(&yr_finalize) finalize = nullptr;
  decltype(&yr_compiler_create) compilerCreate = nullptr;
  decltype(&yr_compiler_destroy) compilerDestroy = nullptr;
  decltype(&yr_compiler_set_callback) compilerSetCallback = nullptr;
  decltype(&yr_compiler_add_string) compilerAddString = nullptr;
  decltype(&yr_compiler_get_rules) compilerGetRules = nullptr;
  decltype(&yr_rules_scan_mem) rulesScanMem = nullptr;
  decltype(&yr_filemap_map) filemapMap = nullptr;
  decltype(&yr_filemap_unmap) filemapUnmap = nullptr;
  decltype(&yr_rules_destroy) rulesDestroy = nullptr;
  std::string error;  // why it cannot be used, naming the library; empty when it can
};

const YaraLibrary& Yara() {
  static const YaraLibrary library = [] {
    YaraLibrary yara;
#ifdef CORVELAN_YARA_LIBRARY
    static SharedLibrary shared(CORVELAN_YARA_LIBRARY);
#define CORVELAN_TAKE(field, function) shared.take(yara.field, #function)
#else
    // Linked in (a build from source): the functions themselves.
#define CORVELAN_TAKE(field, function) yara.field = &function
#endif
    CORVELAN_TAKE(initialize, yr_initialize);
    CORVELAN_TAKE(finalize, yr_finalize);
    CORVELAN_TAKE(compilerCreate, yr_compiler_create);
    CORVELAN_TAKE(compilerDestroy, yr_compiler_destroy);
    CORVELAN_TAKE(compilerSetCallback, yr_compiler_set_callback);
    CORVELAN_TAKE(compilerAddString, yr_compiler_add_string);
    CORVELAN_TAKE(compilerGetRules, yr_compiler_get_rules);
    CORVELAN_TAKE(rulesScanMem, yr_rules_scan_mem);
    CORVELAN_TAKE(filemapMap, yr_filemap_map);
    CORVELAN_TAKE(filemapUnmap, yr_filemap_unmap);
    CORVELAN_TAKE(rulesDestroy, yr_rules_destroy);
#undef CORVELAN_TAKE
#ifdef CORVELAN_YARA_LIBRARY
    yara.error = shared.error();
#endif
    return yara;
  }();
  return library;
}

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
    if (rules != nullptr) Yara().rulesDestroy(rules);
    Yara().finalize();
  }
};

bool YaraAvailable() { return Yara().error.empty(); }

std::string YaraLoadError() { return Yara().error; }

std::string YaraVersion() { return YaraAvailable() ? YR_VERSION : ""; }

std::unique_ptr<YaraRules> YaraRules::Compile(std::string_view text, std::string& error,
                                              std::vector<std::string>* warnings) {
  error.clear();
  if (warnings != nullptr) warnings->clear();
  if (!YaraAvailable()) {
    error = YaraLoadError();
    return nullptr;
  }
  // Counted by the library: every Impl (made right here) finalizes once. The
  // first call holds one count for the rest of the process, so that the
  // library's tables are built once per run, not once per compile.
  static const int held = Yara().initialize();
  if (held != ERROR_SUCCESS || Yara().initialize() != ERROR_SUCCESS) {
    error = "libyara could not be initialised";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  YR_COMPILER* compiler = nullptr;
  if (Yara().compilerCreate(&compiler) != ERROR_SUCCESS) {
    error = "libyara could not create a compiler";
    return nullptr;
  }
  CompileMessages messages;
  messages.warnings = warnings;
  Yara().compilerSetCallback(compiler, OnCompileMessage, &messages);
  const std::string source(text);
  const int errors = Yara().compilerAddString(compiler, source.c_str(), nullptr);
  if (errors == 0 && messages.count == 0) {
    if (Yara().compilerGetRules(compiler, &impl->rules) != ERROR_SUCCESS) {
      messages.text = "libyara could not build the rules";
    }
  } else if (messages.text.empty()) {
    messages.text = "the rules do not compile";
  }
  Yara().compilerDestroy(compiler);
  if (impl->rules == nullptr) {
    error = messages.text.empty() ? "the rules do not compile" : messages.text;
    return nullptr;
  }
  return std::unique_ptr<YaraRules>(new YaraRules(std::move(impl)));
}

YaraScan YaraRules::scanBuffer(const std::uint8_t* data, std::size_t size) const {
  YaraScan scan;
  const int code =
      Yara().rulesScanMem(impl_->rules, data, size, 0, OnScanMessage, &scan, ScanTimeoutSeconds);
  if (code != ERROR_SUCCESS) scan.Error = ScanErrorText(code);
  return scan;
}

YaraScan YaraRules::scanFile(const std::string& path, const BytesSeen& also) const {
  YaraScan scan;
  // As yr_rules_scan_file does it, with the mapping kept for `also`.
  YR_MAPPED_FILE mapped;
  int code = Yara().filemapMap(path.c_str(), &mapped);
  if (code == ERROR_SUCCESS) {
    code = Yara().rulesScanMem(impl_->rules, mapped.data, mapped.size, 0, OnScanMessage, &scan,
                               ScanTimeoutSeconds);
    if (code == ERROR_SUCCESS && also) also(mapped.data, mapped.size, scan);
    Yara().filemapUnmap(&mapped);
  }
  if (code != ERROR_SUCCESS) scan.Error = ScanErrorText(code);
  return scan;
}

#else

struct YaraRules::Impl {};

bool YaraAvailable() { return false; }

std::string YaraVersion() { return ""; }

std::string YaraLoadError() { return {}; }

std::unique_ptr<YaraRules> YaraRules::Compile(std::string_view, std::string& error,
                                              std::vector<std::string>*) {
  error = "this build has no libyara";
  return nullptr;
}

// Never reached: Compile gives no rules object in this build.
YaraScan YaraRules::scanBuffer(const std::uint8_t*, std::size_t) const { return {}; }
YaraScan YaraRules::scanFile(const std::string&, const BytesSeen&) const { return {}; }

#endif

YaraRules::YaraRules(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
YaraRules::~YaraRules() = default;

}  // namespace corvelan
