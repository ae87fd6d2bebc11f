# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Every file says its licence and copyright (an SPDX header, or .reuse/dep5 for the files that
# cannot hold a comment), and every licence named has its text in LICENSES/.
# shellcheck shell=bash
need_groups license || exit 1
reuse lint
