# The normal build: every target, every test.
# shellcheck shell=bash
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev python3 unicode-data libicu-dev \
  binutils pkg-config libsimdjson-dev libcli11-dev libutfcpp-dev nlohmann-json3-dev nettle-dev || exit 1
cmake --preset release >/dev/null && cmake --build --preset release -j "$(jobs_for_build)" &&
  ctest --preset release -j "$(jobs_for_build)"
