// The rules of a run checked against files of other families (--goodware):
// every regular file at or below each path scanned once by every engine, on
// every core, each file opened and mapped by the engine itself, so that
// memory stays bounded by the files in flight however large the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/clamav_engine.h"
#include "engines/yara_engine.h"
#include "platform/platform.h"

namespace corvelan {

struct GoodwareRules {
  const YaraRules* Yara = nullptr;         // null: no YARA rule to check
  const ClamavDatabase* Clamav = nullptr;  // null: no ClamAV signature to check
};

// A goodware file some rule matched, with the names of those rules.
struct GoodwareHit {
  std::string Path;
  std::vector<std::string> Yara, Clamav;
  // Of the file as YARA scanned it; "" without a YARA scan or a digest. The
  // XXH3-128 goes with every file scanned, the SHA-256 (which readers look a
  // file up by) only with the files some rule matched.
  std::string Hash, Sha256;
};

struct GoodwareResult {
  std::uint64_t Files = 0;            // scanned by every engine
  std::uint64_t Unreadable = 0;       // files and directories no engine could read
  std::vector<std::string> Unread;    // their paths
  std::vector<std::string> NotFound;  // paths given that name nothing
  std::vector<GoodwareHit> Hits;      // in byte order of their paths
  // The XXH3-128 of every file YARA scanned, sorted; empty without a YARA
  // scan or in a build without the digest.
  std::vector<std::string> Hashes;
};

// Which files were scanned, as one digest that anyone can make again:
// "xxh128:" and the XXH3-128 of the sorted hashes, each as 32 hex digits and
// a line end (what `xxh128sum | cut -c1-32 | sort | xxh128sum` gives); ""
// without them.
std::string GoodwareSetDigest(const GoodwareResult& result);

// Scans the trees; a Ctrl-Break ends the run through the platform as usual.
GoodwareResult ScanGoodware(Platform& system, const GoodwareRules& rules,
                            const std::vector<std::string>& paths);

// The texts of the rules written, each compiled or loaded by its engine
// where this build has it, scanned over the paths. A text its engine refuses
// is left out here: the self-test reports it.
struct GoodwareCheck {
  bool Yara = false, Clamav = false;  // which engines scanned
  GoodwareResult Result;
};
GoodwareCheck CheckGoodware(Platform& system, const std::string* yaraText,
                            const std::string* clamavText, const std::vector<std::string>& paths);

// How many files a rule of this name matched in each engine.
std::uint64_t YaraHits(const GoodwareResult& result, const std::string& rule);
std::uint64_t ClamavHits(const GoodwareResult& result, const std::string& rule);

// The paths given, each "@FILE" replaced by the paths that file holds, one a
// line (a line end may be CR LF, empty lines count for nothing). A list that
// cannot be read gives its name and the I/O code in `failed`.
struct GoodwareList {
  std::vector<std::string> Paths;
  std::string Failed;
  int Code = 0;
};
GoodwareList ExpandGoodwareLists(Platform& system, const std::vector<std::string>& given);

}  // namespace corvelan
