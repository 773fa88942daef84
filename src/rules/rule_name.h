// Names of rules: what every format accepts, and the default a run gives a
// family when --rule-name names none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exe/exe_kind.h"

namespace corvelan {

// A name every rule format accepts: [A-Za-z_][A-Za-z0-9_]*, at most 128
// characters, not a YARA keyword.
bool IsRuleName(std::string_view name);

// A rule name made from a file name: the base name without its extension,
// with every other character made '_' and a YARA keyword or leading digit
// mended, so that IsRuleName holds for the result.
std::string DefaultRuleName(std::string_view path);

// How a family's kind is named in its rules: COM, MZ, NE, LE or LX, PE32 or
// PE64 (by the optional header's magic of `file`, its whole bytes).
std::string KindLabel(ExeKind kind, const std::vector<std::uint8_t>& file);

// The kind a family's name begins with, `labels` those of its files: their one
// label; PE for PE32 and PE64 together, so that the name claims no word size
// some files lack; else the labels joined by '_' in the order they come.
std::string FamilyKindLabel(ExeKind kind, const std::vector<std::string>& labels);

// The files' common stem (the longest common prefix of their base names
// without extensions, as an identifier) when it holds at least four letters;
// else, as samples are mostly named by their hash, the kind and the first
// eight hex digits of the SHA-256 of the files' own SHA-256 digests (in
// sorted order), so that two sample sets never share a name. Without digests
// (a build that has none) the first file's name.
std::string FamilyRuleName(const std::vector<std::string>& paths, std::string_view kindLabel,
                           const std::vector<std::string>& sha256);

// The rule of group `group` (from 1) of a run's inputs: the run's rule name,
// "_g" and the number, the name cut so that IsRuleName holds.
std::string GroupRuleName(const std::string& name, std::size_t group);

}  // namespace corvelan
