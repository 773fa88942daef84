#include "engines/clamav_engine.h"

#ifdef CORVELAN_HAVE_CLAMAV
#include <clamav.h>

#include <algorithm>
#include <mutex>

#include "platform/scratch_file.h"
#ifdef CORVELAN_CLAMAV_LIBRARY
#include "platform/shared_library.h"
#endif
#endif

namespace corvelan {

#ifdef CORVELAN_HAVE_CLAMAV

namespace {
// A shared libclamav is opened on first use, so that runs without rules load
// neither it nor the libraries it pulls in.
struct ClamavLibrary {
  decltype(&cl_set_clcb_msg) setMessageCallback = nullptr;
  decltype(&cl_init) init = nullptr;
  decltype(&cl_retver) retver = nullptr;
  decltype(&cl_strerror) strerror = nullptr;
  decltype(&cl_engine_new) engineNew = nullptr;
  decltype(&cl_engine_free) engineFree = nullptr;
  decltype(&cl_engine_set_num) engineSetNum = nullptr;
  decltype(&cl_load) load = nullptr;
  decltype(&cl_engine_compile) engineCompile = nullptr;
  decltype(&cl_engine_set_clcb_virus_found) setVirusFound = nullptr;
  decltype(&cl_fmap_open_memory) fmapOpenMemory = nullptr;
  decltype(&cl_fmap_close) fmapClose = nullptr;
  decltype(&cl_scanmap_callback) scanMap = nullptr;
  decltype(&cl_scanfile_callback) scanFile = nullptr;
  std::string error;  // why it cannot be used, naming the library; empty when it can
};

const ClamavLibrary& Clamav() {
  static const ClamavLibrary library = [] {
    ClamavLibrary clamav;
#ifdef CORVELAN_CLAMAV_LIBRARY
    static SharedLibrary shared(CORVELAN_CLAMAV_LIBRARY);
#define CORVELAN_TAKE(field, function) shared.take(clamav.field, #function)
#else
    // Linked in (a build from source): the functions themselves.
#define CORVELAN_TAKE(field, function) clamav.field = &function
#endif
    CORVELAN_TAKE(setMessageCallback, cl_set_clcb_msg);
    CORVELAN_TAKE(init, cl_init);
    CORVELAN_TAKE(retver, cl_retver);
    CORVELAN_TAKE(strerror, cl_strerror);
    CORVELAN_TAKE(engineNew, cl_engine_new);
    CORVELAN_TAKE(engineFree, cl_engine_free);
    CORVELAN_TAKE(engineSetNum, cl_engine_set_num);
    CORVELAN_TAKE(load, cl_load);
    CORVELAN_TAKE(engineCompile, cl_engine_compile);
    CORVELAN_TAKE(setVirusFound, cl_engine_set_clcb_virus_found);
    CORVELAN_TAKE(fmapOpenMemory, cl_fmap_open_memory);
    CORVELAN_TAKE(fmapClose, cl_fmap_close);
    CORVELAN_TAKE(scanMap, cl_scanmap_callback);
    CORVELAN_TAKE(scanFile, cl_scanfile_callback);
#undef CORVELAN_TAKE
#ifdef CORVELAN_CLAMAV_LIBRARY
    clamav.error = shared.error();
#endif
    return clamav;
  }();
  return library;
}

// The engine marks the names of a database it does not know as its own.
constexpr std::string_view UnofficialSuffix = ".UNOFFICIAL";
// libclamav picks a database's format by the ending of its file name.
constexpr std::string_view DatabaseSuffix = ".ndb";
constexpr std::size_t MessageLimit = 120;

// libclamav reports why a database is refused only through its message
// callback, which has no context of its own while loading: the messages of
// the load under way on this thread are collected here.
thread_local std::string* LoadMessages = nullptr;

void OnMessage(enum cl_msg severity, const char* /*fullmsg*/, const char* msg, void* /*context*/) {
  if (LoadMessages == nullptr || severity != CL_MSG_ERROR || msg == nullptr) return;
  std::string text(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // The first error names the fault; those after it only say where it was.
  // It may quote a whole signature: the start says enough.
  if (text.size() > MessageLimit) text = text.substr(0, MessageLimit) + "...";
  if (LoadMessages->empty()) *LoadMessages = text;
}

bool Initialise(std::string& error) {
  static std::once_flag once;
  static cl_error_t result = CL_SUCCESS;
  std::call_once(once, [] {
    // Set before cl_init, so that nothing of the library reaches the console.
    Clamav().setMessageCallback(OnMessage);
    result = Clamav().init(CL_INIT_DEFAULT);
  });
  if (result != CL_SUCCESS)
    error = std::string("libclamav could not be initialised: ") + Clamav().strerror(result);
  return result == CL_SUCCESS;
}

// Whether a line of the database would go to the engine's Boyer-Moore
// matcher: only a body signature whose bytes are all fixed does; a wildcard, a
// gap, a split or an alternative sends it to the Aho-Corasick matcher, and a
// line without a hex field reaches neither.
bool FixedBytesOnly(std::string_view line) {
  std::size_t field = 0;
  for (int colons = 0; colons < 3; ++colons) {
    field = line.find(':', field);
    if (field == std::string_view::npos) return false;
    ++field;
  }
  const std::string_view hex = line.substr(field, line.find(':', field) - field);
  return hex.find_first_of("?*{[(") == std::string_view::npos;
}

// Without a Boyer-Moore signature the engine still builds that matcher's
// tables for every file kind and runs them over every buffer it scans, which
// took half a scan: a database that has none is loaded into the Aho-Corasick
// matcher alone, where its signatures go in any case.
bool NeedsBoyerMoore(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (FixedBytesOnly(text.substr(0, end))) return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

void OnVirusFound(int /*fd*/, const char* name, void* context) {
  std::string found(name);
  if (found.ends_with(UnofficialSuffix)) found.resize(found.size() - UnofficialSuffix.size());
  // The engine may report a signature once for each way it read the bytes.
  std::vector<std::string>& names = static_cast<ClamavScan*>(context)->Names;
  if (std::find(names.begin(), names.end(), found) == names.end())
    names.push_back(std::move(found));
}

}  // namespace

struct ClamavDatabase::Impl {
  cl_engine* engine = nullptr;
  unsigned int signatures = 0;  // as the database counted them
  ~Impl() {
    if (engine != nullptr) Clamav().engineFree(engine);
  }
};

bool ClamavAvailable() { return Clamav().error.empty(); }

std::string ClamavLoadError() { return Clamav().error; }

std::string ClamavVersion() { return ClamavAvailable() ? Clamav().retver() : ""; }

std::unique_ptr<ClamavDatabase> ClamavDatabase::Load(std::string_view text, std::string& error) {
  error.clear();
  if (!ClamavAvailable()) {
    error = ClamavLoadError();
    return nullptr;
  }
  if (!Initialise(error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->engine = Clamav().engineNew();
  if (impl->engine == nullptr) {
    error = "libclamav could not create an engine";
    return nullptr;
  }
  const ScratchFile file(text, DatabaseSuffix);
  if (!file.ok()) {
    error = "no temporary file for libclamav to load the signature from";
    return nullptr;
  }
  std::string messages;
  LoadMessages = &messages;
  // The engine's cache of clean files is built at every compile and spares
  // only a second scan of the same bytes, which a run's inputs and a tree of
  // goodware rarely have: it costs more than it saves.
  Clamav().engineSetNum(impl->engine, CL_ENGINE_DISABLE_CACHE, 1);
  if (!NeedsBoyerMoore(text)) Clamav().engineSetNum(impl->engine, CL_ENGINE_AC_ONLY, 1);
  cl_error_t code =
      Clamav().load(file.path().c_str(), impl->engine, &impl->signatures, CL_DB_STDOPT);
  if (code == CL_SUCCESS) code = Clamav().engineCompile(impl->engine);
  LoadMessages = nullptr;
  if (code != CL_SUCCESS) {
    error = messages.empty() ? std::string(Clamav().strerror(code)) : messages;
    return nullptr;
  }
  Clamav().setVirusFound(impl->engine, OnVirusFound);
  return std::unique_ptr<ClamavDatabase>(new ClamavDatabase(std::move(impl)));
}

namespace {
cl_scan_options ScanOptions(unsigned int signatures) {
  cl_scan_options options{};
  // With one signature the first match is the only one: the scan may end
  // there instead of reading the rest of the file in every parser.
  if (signatures > 1) options.general = CL_SCAN_GENERAL_ALLMATCHES;
  // Every parser on, as clamscan has them by default.
  options.parse = ~0u;
  return options;
}
}  // namespace

ClamavScan ClamavDatabase::scanBuffer(const std::uint8_t* data, std::size_t size) const {
  ClamavScan scan;
  cl_fmap_t* map = Clamav().fmapOpenMemory(data, size);
  if (map == nullptr) {
    scan.Error = "libclamav could not map the bytes";
    return scan;
  }
  cl_scan_options options = ScanOptions(impl_->signatures);
  const char* name = nullptr;
  const cl_error_t code =
      Clamav().scanMap(map, nullptr, &name, nullptr, impl_->engine, &options, &scan);
  Clamav().fmapClose(map);
  if (code != CL_CLEAN && code != CL_VIRUS) scan.Error = Clamav().strerror(code);
  return scan;
}

ClamavScan ClamavDatabase::scanFile(const std::string& path) const {
  ClamavScan scan;
  cl_scan_options options = ScanOptions(impl_->signatures);
  const char* name = nullptr;
  const cl_error_t code =
      Clamav().scanFile(path.c_str(), &name, nullptr, impl_->engine, &options, &scan);
  if (code != CL_CLEAN && code != CL_VIRUS) scan.Error = Clamav().strerror(code);
  return scan;
}

#else

struct ClamavDatabase::Impl {};

bool ClamavAvailable() { return false; }

std::string ClamavVersion() { return ""; }

std::string ClamavLoadError() { return {}; }

std::unique_ptr<ClamavDatabase> ClamavDatabase::Load(std::string_view, std::string& error) {
  error = "this build has no libclamav";
  return nullptr;
}

// Never reached: Load gives no database in this build.
ClamavScan ClamavDatabase::scanBuffer(const std::uint8_t*, std::size_t) const { return {}; }
ClamavScan ClamavDatabase::scanFile(const std::string&) const { return {}; }

#endif

ClamavDatabase::ClamavDatabase(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClamavDatabase::~ClamavDatabase() = default;

}  // namespace corvelan
