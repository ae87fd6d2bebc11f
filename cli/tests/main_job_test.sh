#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The main job on a tree whose command does not compile: the compiler's message must reach the
# error stream, and the job must fail. Run with the source folder as the argument.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools/ci" "$work/examples"
cp "$source_dir/tools/main-job.sh" "$work/tools/"
cp "$source_dir/tools/ci/lib.sh" "$source_dir/tools/ci/packages" "$work/tools/ci/"
cat >"$work/CMakePresets.json" <<'JSON'
{"version": 6,
 "configurePresets": [{"name": "release", "generator": "Ninja", "binaryDir": "${sourceDir}/build/release",
                       "cacheVariables": {"CMAKE_BUILD_TYPE": "Release"}}],
 "buildPresets": [{"name": "release", "configurePreset": "release"}]}
JSON
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(broken LANGUAGES CXX)
add_executable(quorvex-check broken.cpp)
CMAKE
echo 'int main() { return undeclared_name_in_the_tree; }' >"$work/broken.cpp"

bash "$work/tools/main-job.sh" >"$work/out" 2>"$work/err"
status=$?
fail() {
  echo "$1" >&2
  echo "--- standard output:" >&2
  cat "$work/out" >&2
  echo "--- standard error:" >&2
  cat "$work/err" >&2
  exit 1
}
[ "$status" -ne 0 ] || fail "the main job succeeded on a tree that does not compile"
grep -q undeclared_name_in_the_tree "$work/err" || fail "the compiler's message is not on the error stream"
[ ! -s "$work/out" ] || fail "the failed build wrote to standard output"
echo "the main job shows the build's errors and exits $status"
