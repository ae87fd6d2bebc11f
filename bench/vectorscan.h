// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The classifiers with their pattern lists compiled into Vectorscan block-mode databases, for
// comparison only. Each call converts its texts to UTF-8 (as a caller of such a library must)
// and scans each once; the structural tests are the library's own.
#ifndef QUORVEX_BENCH_VECTORSCAN_H
#define QUORVEX_BENCH_VECTORSCAN_H

namespace quorvex::bench::vs {

// False when Vectorscan is not part of this build or a database does not compile.
bool available();

const char16_t* usernameSoft(const char16_t* name);
const char16_t* usernameHard(const char16_t* name);
const char16_t* modstringHard(const char16_t* modString, const char16_t* clientVersion);
const char16_t* modstringSoft(const char16_t* modString, const char16_t* clientVersion);
const char16_t* messageSpam(const char16_t* message);

}  // namespace quorvex::bench::vs

#endif  // QUORVEX_BENCH_VECTORSCAN_H
