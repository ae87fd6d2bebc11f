// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The message that TestFunc shows, through the platform's message box where there is one.
#ifndef QUORVEX_BOUNDARY_TEST_MESSAGE_H
#define QUORVEX_BOUNDARY_TEST_MESSAGE_H

#include <cstdint>

namespace quorvex::boundary {

inline constexpr char16_t kTestText[] = u"Inside the DLL!";
inline constexpr char16_t kTestCaption[] = u"Wux";

// The box's result: 1 (OK) once it was closed, 0 when it could not be shown.
std::int32_t showTestMessage() noexcept;

}  // namespace quorvex::boundary

#endif  // QUORVEX_BOUNDARY_TEST_MESSAGE_H
