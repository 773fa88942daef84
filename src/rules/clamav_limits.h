// What libclamav 1.4.6 accepts in an .ndb body signature, measured with the
// engine itself: the writer keeps within these or writes no signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rules/clamav_anchor.h"
#include "rules/signature.h"
#include "rules/start_recipe.h"

namespace corvelan {

// The longest line a database may hold, its line end aside: the engine reads
// lines into a buffer of 8,192 bytes, so 8,191 characters and more are
// "Malformed database".
inline constexpr std::size_t ClamavLineLimit = 8190;

// A signature with a wildcard goes to the engine's Aho-Corasick matcher,
// which needs this many adjacent fixed bytes in each piece between `*` and
// `{n-m}` gaps ("Can't find a static subpattern of length 2"). A nibble
// wildcard is not fixed. A signature without wildcards needs three bytes,
// which every signature with the fixed bytes a rule needs has.
inline constexpr std::size_t ClamavStaticRun = 2;

// Whether the tokens hold ClamavStaticRun adjacent fixed bytes.
bool HasClamavStaticRun(const Signature& signature);

struct ClamavFit {
  Signature Fitted;  // cut to the line limit where it was longer
  bool Cut = false;
  std::string Refusal;  // why no signature made of it loads; "" when one does
};

// The signature as the .ndb line of ClamavRuleText can hold it.
ClamavFit FitClamavSignature(const std::string& name, Signature signature,
                             const StartRecipe& recipe, const std::vector<ClamavFile>& files);

}  // namespace corvelan
