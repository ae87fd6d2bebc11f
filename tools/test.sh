#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: installs what is missing (Debian packages, as root),
# then runs each stage of tools/ci/ in order. Exits non-zero when any stage fails.
set -u
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

status=0
for stage in tools/ci/[0-9]*.sh; do
  # shellcheck disable=SC1090
  timed "$(basename "$stage" .sh)" bash -c "source tools/ci/lib.sh; source '$stage'" || status=1
done
exit $status
