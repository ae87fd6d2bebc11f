// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// JSON string literals, as every JSON line of the project writes them: the decoder's records, the
// gate's decision log and quorvex-check's results. The writer keeps to the standard library, so
// that each of them, and the fuzz build of the protocol alone, can take it.
//
// The quote and the backslash are escaped, as are the control characters (\n, \r and \t by their
// short forms, the others and DEL as \u00XX, so a NUL becomes \u0000); everything else is
// written as UTF-8.
#ifndef QUORVEX_ED2K_PROTOCOL_JSON_STRING_H
#define QUORVEX_ED2K_PROTOCOL_JSON_STRING_H

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::ed2k {

// UTF-16 as a JSON string. A lone surrogate, which UTF-8 cannot carry, is written as a \u
// escape so that the text stays exact.
void appendJsonString(std::string& out, std::u16string_view text);
// Text that is UTF-8 already (addresses, hashes, times, names of exports) as a JSON string; bytes
// from 0x80 up pass as they are.
void appendJsonString(std::string& out, std::string_view utf8);

// What appendJsonString writes between the quotes, for a writer that checks the bytes itself.
void appendJsonEscaped(std::string& out, std::string_view utf8);
// One code unit as a \u escape.
void appendJsonUnitEscape(std::string& out, std::uint32_t unit);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_JSON_STRING_H
