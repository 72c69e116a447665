#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# docs_names.sh SOURCE_DIR [DOCUMENT]...
# Every name the contributor's guide and docs/ quote in backticks is one the
# tree really has, so that a reader who searches for it finds it:
# - a path (one with a '/' or a source file's ending) names a file or folder
#   of the tree, from its top or, given bare, anywhere in it ('*' a glob);
#   one into a build folder (build/, or build-NAME/ for the preset or suite
#   NAME) names a folder the build rules make; a program is named by its
#   source's path without the ending; an installed file (bin/, lib/,
#   share/) is not the tree's;
# - any other single word (a function, a type, a test, a target, a variable,
#   a package, with its call's arguments dropped, each part of "Type::name")
#   stands as a whole word in the tree's code, scripts and build files
#   (prose and test data do not count), or is a target named for its source
#   file; a Windows program is its target's name and ".exe".
# What has spaces in it is a command or a line of output, and only its
# first word is held to be a path where it looks like one. Fenced blocks are
# examples to run, not names. The few words below are quoted for what they
# are, not as names of ours.
# Default documents: CONTRIBUTING.md and docs/*.md.
set -uo pipefail
export LC_ALL=C
root=$(cd "$1" && pwd) || exit 2
shift
cd "$root" || exit 2
(($# > 0)) || set -- CONTRIBUTING.md docs/*.md

# Quoted, but not names the tree defines, each with why.
not_names=(
  inis/ logs/    # the plugin's folders in the emulator's working folder
  inis/Hushlink.ini logs/Hushlink.log  # the files the plugin writes there
)

# The folders and files that hold code, scripts and build rules.
code_files() {
  find plugin host tests fuzz bench cmake scripts debian .ci CMakeLists.txt CMakePresets.json \
    \( -path '*/corpus' -o -path '*/fixtures' \) -prune -o \
    -type f ! -name '*.md' ! -name '*.png' -print
}

# The backticked spans of a Markdown file outside its fenced blocks, one a
# line; a span may run over a line end, which becomes a space.
quoted_spans() {
  awk '/^```/ { fenced = !fenced; print ""; next } !fenced { print } fenced { print "" }' "$1" |
    awk 'BEGIN { RS = "\n\n+" } { gsub(/\n/, " "); print }' |
    awk -F'`' '{ for (i = 2; i <= NF; i += 2) if ($i != "") print $i }'
}

is_path() {
  [[ $1 == */* || $1 =~ \.(c|cpp|h|sh|cmake|md|json|list|awk|h2m|clang-format)$ ]]
}

# A path: from the tree's top, or (a bare name, a folder's with its '/')
# anywhere in it.
path_exists() {
  local path=${1%/} matches
  [[ $path == /* || $path == *'<'* ]] && return 0 # the system's, or a pattern
  [[ $path == bin/* || $path == lib/* || $path == share/* ]] && return 0
  if [[ $path == build || $path == build[/-]* ]]; then
    path=${path%%/*}
    word_exists "${path#build-}"
    return
  fi
  compgen -G "$path" >/dev/null || compgen -G "$path.*" >/dev/null && return 0
  [[ $path == */* ]] && return 1
  grep -qE "/$(as_regex "$path")/?\$" "$paths"
}

# A name as an extended regular expression, '*' standing for any word
# characters (or a ${variable} of the build rules).
as_regex() {
  local regex=${1//./\\.}
  regex=${regex//+/\\+}
  echo "${regex//\*/[A-Za-z0-9_\$\{\}-]*}"
}

# A word of the code, whole, or the name of a file's source.
word_exists() {
  local pattern
  pattern=$(as_regex "$1")
  grep -qE "(^|[^A-Za-z0-9_])${pattern}([^A-Za-z0-9_]|\$)" "$code" ||
    grep -qE "/${pattern}\.[^/]*\$" "$paths"
}

# name_is_real SPAN: whether the span names something the tree has.
name_is_real() {
  local span=$1 word part
  for word in "${not_names[@]}"; do
    [[ $span == "$word" ]] && return 0
  done
  word=${span%% *}
  if [[ $span == *' '* ]]; then
    [[ $word == */* && $word != -* ]] || return 0
  fi
  word=${word%%(*}
  word=${word%.exe}
  if is_path "$word"; then
    path_exists "$word"
    return
  fi
  [[ $word =~ ^[A-Za-z_][A-Za-z0-9_.+*:-]*$ ]] || return 0
  for part in ${word//::/ }; do
    word_exists "$part" || return 1
  done
}

code=$(mktemp) && paths=$(mktemp) || exit 2
trap 'rm -f "$code" "$paths"' EXIT
code_files | tr '\n' '\0' | xargs -0 awk 1 >"$code"
find plugin host tests fuzz bench cmake scripts debian docs -print | sed 's|^|/|' >"$paths"

problems=0
checked=0
for document in "$@"; do
  while IFS= read -r span; do
    checked=$((checked + 1))
    if ! name_is_real "$span"; then
      echo "$document: \`$span\` names nothing in the tree"
      problems=$((problems + 1))
    fi
  done < <(quoted_spans "$document" | sort -u)
done
if ((problems > 0)); then
  echo "$problems quoted names of $checked are not in the tree: rename them, or say why a word is no name above"
  exit 1
fi
echo "the $checked quoted names of $* are all in the tree"
