#!/usr/bin/env bash
# VorlentRSetup: installs the R tool into an engine folder, registers it with
# the engine and tells the plug-in where R is; REMOVE=TRUE takes all of it away
# again.
#
# Usage: vorlent_r_setup.sh [NAME=value ...]
#   VORLENTDIR="<folder>"   the engine folder, or its bin folder
#   CALL_FINISH=FALSE       no closing message
#   REMOVE=TRUE             remove what an earlier run installed
#   R=<program>             the R to use (default: R on the PATH)
#   PLUGIN=<file>           the plug-in library to install
#   RPACKAGE=<archive>      the source archive of the R package VorlentRBridge
#   SAMPLES=<folder>        the samples, laid out as under <engine>/Samples
# A value may be written in double quotes: the text between the first quote
# after the equals sign and the next quote is taken. A payload that is not
# named is not installed; one that is named must exist.
#
# Without VORLENTDIR the engine folder is InstallDir64 of [Settings] in
# ${XDG_CONFIG_HOME:-~/.config}/Vorlent/Engine/2022.1/InstallInfo.ini, when that
# folder holds VorlentEngineCmd. A final bin folder is cut off the engine folder.
#
# What an install lays out, with <R> = <engine>/R-<version of R>:
#   <R>/plugin/x64/          the plug-in library
#   <R>/plugin/Macros/       the tool's macros (none are shipped yet)
#   <R>/src/                 the R package's source archive
#   <R>/library/             R's library with VorlentRBridge (R CMD INSTALL)
#   <engine>/Samples/...     the samples
#   <engine>/Settings/RPluginSettings.ini                      RVersion, RExePath
#   <engine>/Settings/AdditionalPlugins/RPlugin.ini            x64Path, x86Path, ToolGroup
#   <engine>/Settings/AddOnData/Macros/R-<version>_Macros.ini  DefaultFolder,
#                                                  MinimumVorlentVersion, Path
#   <engine>/Settings/AddOnData/Samples/R-<version>_Samples.ini MinimumVorlentVersion, Path
# (each INI key in [Settings]; other keys and sections of an INI file stay, and
# a symbolic link stays a link: its target is edited. The plug-in reads
# RPluginSettings.ini without regard to sections, so lines of its two keys in
# later sections are taken out; removal puts every line back.)
#
# Everything made outside <R> is listed in <R>/VorlentRSetup.manifest, one
# tab-separated line each, paths relative to the engine folder:
#   D <dir>                  a folder this setup made
#   F <file>                 a file this setup put there
#   C <ini>                  an INI file this setup created
#   L <ini> <n> <line>       a line this setup took out of an INI file: it was
#                            line <n> before the edit
#   W <ini> <n> <line>       a line this setup wrote: line <n> after the edit
# (<line> with its line end, backslash, tab, CR, LF and NUL escaped as \\, \t,
# \r, \n and \0; removal also understands S <ini> and K <ini> <key> [<old>] of
# earlier versions of this setup: a [Settings] section added, a key written.)
# Removal undoes those lines in reverse order and then deletes <R>; it never
# follows a line out of the engine folder. A failed install is undone the same
# way, and every failure ends with exit code 1.
set -uo pipefail

readonly PRODUCT="Vorlent R Tool"
readonly MANIFEST_NAME="VorlentRSetup.manifest"

vorlentdir="" call_finish="" remove="" r_program="R" plugin="" rpackage="" samples="" unknown=""

# The value of NAME=value, or of NAME="value" with the quotes' text only.
param_value() {
  local value=${1#*=}
  if [[ $value == \"* ]]; then
    value=${value#\"}
    value=${value%%\"*}
  fi
  printf '%s' "$value"
}

for arg in "$@"; do
  case ${arg%%=*} in
    VORLENTDIR) vorlentdir=$(param_value "$arg") ;;
    CALL_FINISH) call_finish=$(param_value "$arg") ;;
    REMOVE) remove=$(param_value "$arg") ;;
    R) r_program=$(param_value "$arg") ;;
    PLUGIN) plugin=$(param_value "$arg") ;;
    RPACKAGE) rpackage=$(param_value "$arg") ;;
    SAMPLES) samples=$(param_value "$arg") ;;
    *) unknown=${unknown:-$arg} ;;
  esac
done

removing=false
[[ ${remove^^} == TRUE ]] && removing=true
title=$PRODUCT
$removing || title="$PRODUCT (User)"

fail() {
  echo "$title Setup: $*" >&2
  exit 1
}

[ -z "$unknown" ] || fail "unknown parameter: $unknown"

# ---- INI files: keys of one section, every other byte kept as it was ----
# (names and values reach awk through its environment, which takes them
# literally; awk -v would read backslashes in them as escapes)

# The value of key in [section] of file (names without regard to case);
# status 1 when the file or key is missing.
ini_get() {
  [ -f "$1" ] || return 1
  INI_SECTION=$2 INI_KEY=$3 awk '
    BEGIN { section = ENVIRON["INI_SECTION"]; key = ENVIRON["INI_KEY"] }
    function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
    /^[ \t]*\[/ { name = trim($0); inside = tolower(name) == "[" tolower(section) "]"; next }
    inside && index($0, "=") {
      k = trim(substr($0, 1, index($0, "=") - 1))
      if (tolower(k) == tolower(key)) { print trim(substr($0, index($0, "=") + 1)); found = 1; exit }
    }
    END { exit found ? 0 : 1 }' "$1"
}

# An INI file is edited the way the plug-in's settings reader reads it. Its
# byte-order mark tells the encoding: UTF-16 in either byte order (edited as
# UTF-8 and written back as UTF-16), UTF-8, or Latin-1 when there is none; the
# mark itself stays. A line is a key's line when the text before its first "="
# (carriage returns left out, ending at a NUL) is the key once white space is
# trimmed from both ends, without regard to case. Every line keeps its own
# line end: "\r\n", "\n" or, for the last one, none.
#
# White space as the reader trims it, in a Latin-1 and in a UTF-8 text.
readonly INI_SPACE_LATIN1=$'[\t-\r \x85\xa0]'
readonly INI_SPACE_UTF8=$'[\t-\r ]|\xc2[\x85\xa0]|\xe1\x9a\x80|\xe2\x80[\x80-\x8a\xa8\xa9\xaf]|\xe2\x81\x9f|\xe3\x80\x80'

# What the awk programs share: they get the text with one "\n" added, so that
# a last line without its end shows, and load() holds it as seg[1..n], each
# line with its end.
readonly INI_AWK='
BEGIN { utf8 = ENVIRON["INI_UTF8"] == 1; space = ENVIRON["INI_SPACE"]; nul = sprintf("%c", 0) }
{ rec[++nrec] = $0 }
function load(   i) {
  n = 0
  for (i = 1; i < nrec; i++) seg[++n] = rec[i] "\n"
  if (nrec && rec[nrec] != "") seg[++n] = rec[nrec]
}
function emit(s) { printf "%s", s }
# The end of a line: "\r\n", "\n", or nothing (a stray "\r" included).
function ending(s,   t) { t = s; sub(/\r*\n?$/, "", t); return substr(s, length(t) + 1) }
# The end a new line gets: that of the first line that has one.
function file_ending(   i) {
  for (i = 1; i <= n; i++) if (seg[i] ~ /\n$/) return ending(seg[i])
  return "\n"
}
# The key of a line, folded as the reader folds it ("" when it has none). Of
# the letters outside ASCII only U+0130 and U+212A fold into ASCII.
function key_of(s,   t, at) {
  t = s; sub(/\n$/, "", t); gsub(/\r/, "", t)
  if ((at = index(t, nul))) t = substr(t, 1, at - 1)
  if ((at = index(t, "=")) <= 1) return ""
  t = substr(t, 1, at - 1)
  gsub("^(" space ")+", "", t); gsub("(" space ")+$", "", t)
  if (utf8) { gsub(/\304\260/, "i", t); gsub(/\342\204\252/, "k", t) }
  return tolower(t)
}
# "[name]" in lower case for a section line, "" for any other line.
function section_of(s,   t) {
  t = s; sub(/\n$/, "", t)
  if (t !~ /^[ \t]*\[/) return ""
  gsub(/^[ \t\r]+|[ \t\r]+$/, "", t)
  return tolower(t)
}
# A line as a manifest field: backslash, tab, CR, LF and NUL written as \\, \t,
# \r, \n and \0.
function escape(s,   out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") c = "\\\\"
    else if (c == "\t") c = "\\t"
    else if (c == "\r") c = "\\r"
    else if (c == "\n") c = "\\n"
    else if (c == nul) c = "\\0"
    out = out c
  }
  return out
}
function unescape(s,   out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\" && i < length(s)) {
      c = substr(s, ++i, 1)
      if (c == "t") c = "\t"
      else if (c == "r") c = "\r"
      else if (c == "n") c = "\n"
      else if (c == "0") c = nul
    }
    out = out c
  }
  return out
}
'

# Sets INI_KEY=INI_VALUE in [INI_SECTION]: the first line of the key in the
# section becomes the new line, or the line goes at the end of the section, or
# the section with the line at the end of the file. The section's other lines
# of the key are taken out, and with INI_SCOPE=file every line of the key after
# the new one in whatever section too: the plug-in's reader knows no sections
# and takes a key's last line. INI_UNSET=1 takes the key's lines out of the
# section instead. With INI_RECORDS, every line taken out (L, with its number
# before the edit) and every line written (W, with its number after it) is
# written there as a manifest line, in the order that lets removal undo them
# backwards: first the lines taken out from the last, then the lines written.
readonly INI_SET_AWK=$INI_AWK'
END {
  load()
  key = ENVIRON["INI_KEY"]; wanted = tolower(key); line = key "=" ENVIRON["INI_VALUE"]
  section = ENVIRON["INI_SECTION"]; header = "[" tolower(section) "]"
  whole = ENVIRON["INI_SCOPE"] == "file"; unset = ENVIRON["INI_UNSET"] == 1
  records = ENVIRON["INI_RECORDS"]; rel = ENVIRON["INI_REL"]; eol = file_ending()
  for (i = 1; i <= n; i++) {
    name = section_of(seg[i])
    if (name != "") {
      if (inside && !section_end) section_end = i
      inside = name == header
      if (inside) seen = 1
      continue
    }
    if (key_of(seg[i]) != wanted) continue
    if (inside && !target) target = i
    else if (inside) drop[i] = 1
    else elsewhere[i] = 1
  }
  if (inside && !section_end) section_end = n + 1
  if (unset) {
    if (target) drop[target] = 1
    target = 0
  } else if (target) {
    at = target
  } else if (seen) {
    at = section_end; add[++adds] = line eol
  } else {
    at = n + 1; add[++adds] = "[" section "]" eol; add[++adds] = line eol
  }
  if (whole && !unset) for (i in elsewhere) if (i + 0 >= at) drop[i] = 1
  if (adds && at == n + 1 && n && seg[n] !~ /\n$/) fix = n
  for (i = 1; i <= n + 1; i++) {
    if (i == at) for (j = 1; j <= adds; j++) wrote(add[j])
    if (i > n) break
    if (i == target) { took(i); wrote(line ending(seg[i])) }
    else if (drop[i]) took(i)
    else if (i == fix) { took(i); wrote(seg[i] eol) }
    else { post++; emit(seg[i]) }
  }
  if (records == "") exit
  for (j = taken; j >= 1; j--) printf "L\t%s\t%d\t%s\n", rel, took_at[j], escape(seg[took_at[j]]) > records
  for (j = 1; j <= written; j++) printf "W\t%s\t%d\t%s\n", rel, wrote_at[j], escape(wrote_text[j]) > records
  close(records)
}
function took(i) { took_at[++taken] = i }
function wrote(s) { emit(s); wrote_at[++written] = ++post; wrote_text[written] = s }
'

# Undoes one manifest line of INI_SET_AWK (INI_KIND, INI_LINE, INI_TEXT). A
# line written is taken out where it was put, else the nearest line like it
# (lines added or taken out since move it; how far it moved goes to the file
# INI_MOVED, for the lines its edit took out), and one changed since is left
# alone. A line taken out goes back where it was.
readonly INI_UNDO_AWK=$INI_AWK'
END {
  load()
  at = ENVIRON["INI_LINE"] + 0; text = unescape(ENVIRON["INI_TEXT"])
  if (ENVIRON["INI_KIND"] == "W") {
    for (d = 0; !found && d <= n + at; d++) {
      if (at - d >= 1 && at - d <= n && seg[at - d] == text) found = at - d
      else if (at + d >= 1 && at + d <= n && seg[at + d] == text) found = at + d
    }
    for (i = 1; i <= n; i++) if (i != found) emit(seg[i])
    printf "%d\n", found ? found - at : 0 > ENVIRON["INI_MOVED"]
    exit
  }
  if (at < 1) at = 1
  if (at > n + 1) at = n + 1
  if (at <= n && text !~ /\n$/) text = text file_ending()
  if (at == n + 1 && n && seg[n] !~ /\n$/) seg[n] = seg[n] file_ending()
  for (i = 1; i <= n; i++) {
    if (i == at) emit(text)
    emit(seg[i])
  }
  if (at == n + 1) emit(text)
}'

# Takes [INI_SECTION] out of the file when no key is left in it (the last
# such section line; manifests of earlier versions of this setup ask for it).
readonly INI_DROP_EMPTY_SECTION_AWK=$INI_AWK'
END {
  load()
  header = "[" tolower(ENVIRON["INI_SECTION"]) "]"
  for (i = 1; i <= n; i++) {
    t = seg[i]; gsub(/^[ \t\r\n]+|[ \t\r\n]+$/, "", t)
    if (t ~ /^\[/) { inside = tolower(t) == header; if (inside) at = i; continue }
    if (inside && t != "") keys = 1
  }
  for (i = 1; i <= n; i++) if (!(at && !keys && i == at)) emit(seg[i])
}'

# The file for messages: a symbolic link says where it leads.
ini_describe() {
  if [ -L "$1" ]; then
    printf '%s (a symbolic link to %s)' "$1" "$(readlink -- "$1")"
  else
    printf '%s' "$1"
  fi
}

# What went wrong with file, from the status of ini_rewrite.
ini_failure() {
  case $2 in
    2) echo "$(ini_describe "$1") is not a file." ;;
    3) echo "$(ini_describe "$1") is marked as UTF-16 but is not valid UTF-16." ;;
    *) echo "cannot write $(ini_describe "$1")." ;;
  esac
}

ini_decode() { if [ -n "$1" ]; then iconv -f "$1" -t UTF-8; else cat; fi; }
ini_encode() { if [ -n "$1" ]; then iconv -f UTF-8 -t "$1"; else cat; fi; }

# Rewrites an INI file with an awk program (its settings in the environment).
# Through a symbolic link the target is rewritten and the link stays; the file
# keeps its permission bits. A records file the program wrote goes to the end
# of the manifest, and is taken back when the file cannot be replaced.
# Status 2: not a file; 3: marked as UTF-16 but not UTF-16; 1: it cannot be
# written.
ini_rewrite() {
  local file=$1 program=$2 records=${3:-} target mark codec="" skip=0 utf8=0 space tmp size=""
  target=$(readlink -f -- "$file") && [ -f "$target" ] || return 2
  mark=$(head -c 3 -- "$target" | od -An -tx1 | tr -d ' \n')
  case $mark in
    fffe*) codec=UTF-16LE skip=2 utf8=1 ;;
    feff*) codec=UTF-16BE skip=2 utf8=1 ;;
    efbbbf) skip=3 utf8=1 ;;
  esac
  if [ -n "$codec" ] && ! tail -c +$((skip + 1)) -- "$target" | iconv -f "$codec" -t UTF-8 >/dev/null 2>&1; then
    return 3
  fi
  space=$INI_SPACE_LATIN1
  [ $utf8 = 0 ] || space=$INI_SPACE_UTF8
  tmp=$(mktemp -- "$target.XXXXXX" 2>/dev/null) || return 1
  if ! chmod --reference="$target" -- "$tmp" ||
    ! { head -c "$skip" -- "$target" &&
      { tail -c +$((skip + 1)) -- "$target" | ini_decode "$codec" && printf '\n'; } |
      INI_UTF8=$utf8 INI_SPACE=$space LC_ALL=C awk "$program" | ini_encode "$codec"; } >"$tmp"; then
    rm -f -- "$tmp"
    return 1
  fi
  if [ -n "$records" ] && [ -s "$records" ]; then
    size=$(stat -c %s -- "$manifest") && cat -- "$records" >>"$manifest" || {
      rm -f -- "$tmp"
      return 1
    }
  fi
  if ! mv -f -- "$tmp" "$target"; then
    rm -f -- "$tmp"
    [ -z "$size" ] || truncate -s "$size" -- "$manifest"
    return 1
  fi
}

# Writes key=value into [Settings] of file, noting every line it took out and
# wrote; scope "file" also takes out later lines of the key in other sections.
ini_set() {
  local file=$1 rel=$2 key=$3 value=$4 scope=$5 records=$rdir/.ini-records status
  INI_SECTION=Settings INI_KEY=$key INI_VALUE=$value INI_SCOPE=$scope INI_REL=$rel \
    INI_RECORDS=$records ini_rewrite "$file" "$INI_SET_AWK" "$records"
  status=$?
  rm -f -- "$records"
  return $status
}

# Whether the INI file holds nothing but section lines and blank lines.
ini_is_empty() {
  ! grep -qv '^[[:space:]]*\(\[.*\][[:space:]]*\)\?$' "$1"
}

# ---- the manifest ----

manifest=""

note() {
  printf '%s\n' "$(IFS=$'\t'; echo "$*")" >>"$manifest" || fail "cannot write $manifest"
}

# A manifest path is relative and stays inside the engine folder.
safe_relative() {
  case /$1/ in
    //* | */../* | */./* | *//*) return 1 ;;
  esac
  [ -n "$1" ]
}

# Makes folder (absolute, inside the engine folder) and every missing parent,
# each one noted.
make_dir() {
  local dir=$1 rel part path=$engine
  rel=${dir#"$engine"/}
  local IFS=/
  for part in $rel; do
    path=$path/$part
    if [ ! -d "$path" ]; then
      mkdir "$path" || fail "cannot make the folder $path"
      [ -n "$manifest" ] && note D "${path#"$engine"/}"
    fi
  done
}

# Copies a file to a new place outside <R> (never over an existing file).
put_file() {
  local from=$1 to=$2
  [ -e "$to" ] && fail "$to exists already; it was not made by this setup"
  make_dir "$(dirname "$to")"
  cp "$from" "$to" || fail "cannot copy $from to $to"
  note F "${to#"$engine"/}"
}

# Writes key=value into [Settings] of an INI file, noting what it changed;
# scope "file" for a file that the plug-in's reader reads (see ini_set).
put_ini() {
  local file=$1 key=$2 value=$3 scope=${4:-section} rel
  rel=${file#"$engine"/}
  if [ -L "$file" ] && [ ! -e "$file" ]; then
    fail "$(ini_describe "$file") leads nowhere: its target does not exist."
  fi
  if [ ! -e "$file" ]; then
    make_dir "$(dirname "$file")"
    : >"$file" || fail "cannot write $file"
    note C "$rel"
  fi
  ini_set "$file" "$rel" "$key" "$value" "$scope" || fail "$(ini_failure "$file" $?)"
}

# Undoes the manifest of the install folder <R> and deletes <R>. Returns 1
# when something could not be undone (it goes on with the rest).
undo_install() {
  local rdir=$1 list=$1/$MANIFEST_NAME status=0 kind rel key old lines i moved=0
  if [ -f "$list" ]; then
    mapfile -t lines <"$list"
    for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
      IFS=$'\t' read -r kind rel key old <<<"${lines[i]}"
      if ! safe_relative "$rel"; then
        echo "$title Setup: skipped a manifest line outside the engine folder: $rel" >&2
        status=1
        continue
      fi
      local path=$engine/$rel
      case $kind in
        F) [ ! -e "$path" ] || rm -f -- "$path" || status=1 ;;
        D) [ ! -d "$path" ] || rmdir -- "$path" 2>/dev/null || status=1 ;;
        C) if [ -f "$path" ] && ini_is_empty "$path"; then rm -f -- "$path" || status=1; fi ;;
        W | L)
          if ! [[ $key =~ ^[0-9]+$ ]]; then
            echo "$title Setup: skipped a manifest line without a line number: ${lines[i]}" >&2
            status=1
            continue
          fi
          # The lines an edit took out move with the line it wrote.
          [ $kind == L ] && key=$((key + moved))
          [ $kind == W ] && moved=0
          if [ -f "$path" ]; then
            INI_KIND=$kind INI_LINE=$key INI_TEXT=$old INI_MOVED=$rdir/.ini-moved \
              ini_rewrite "$path" "$INI_UNDO_AWK" || {
              echo "$title Setup: $(ini_failure "$path" $?)" >&2
              status=1
            }
            [ $kind == L ] || moved=$(cat -- "$rdir/.ini-moved" 2>/dev/null)
            [[ $moved =~ ^-?[0-9]+$ ]] || moved=0
          fi
          ;;
        # S and K: manifests of earlier versions of this setup.
        S) [ ! -f "$path" ] || INI_SECTION=Settings ini_rewrite "$path" "$INI_DROP_EMPTY_SECTION_AWK" || status=1 ;;
        K)
          if [ -f "$path" ]; then
            if [[ ${lines[i]} == *$'\t'*$'\t'*$'\t'* ]]; then
              INI_SECTION=Settings INI_KEY=$key INI_VALUE=$old ini_rewrite "$path" "$INI_SET_AWK" || status=1
            else
              INI_SECTION=Settings INI_KEY=$key INI_UNSET=1 ini_rewrite "$path" "$INI_SET_AWK" || status=1
            fi
          fi
          ;;
        *) status=1 ;;
      esac
    done
  fi
  rm -rf -- "$rdir" || status=1
  return $status
}

# ---- the engine folder ----

if [ -z "$vorlentdir" ]; then
  info=${XDG_CONFIG_HOME:-$HOME/.config}/Vorlent/Engine/2022.1/InstallInfo.ini
  if dir=$(ini_get "$info" Settings InstallDir64) && [ -n "$dir" ] && [ -e "$dir/VorlentEngineCmd" ]; then
    vorlentdir=$dir
  fi
fi
# No engine folder: nothing is installed, and nothing is removed either (a
# removal must never guess where to delete).
[ -n "$vorlentdir" ] || fail "Vorlent is not installed.  $title can not continue"

# InstallDir64 names the engine's bin folder: only a last folder named bin is
# cut, never a "bin" inside another name.
engine=$vorlentdir
while [[ $engine == */ && $engine != / ]]; do engine=${engine%/}; done
if [[ $(basename -- "$engine") == bin ]]; then engine=$(dirname -- "$engine"); fi
[ -d "$engine" ] || fail "The engine folder $engine does not exist."
engine=$(cd -- "$engine" && pwd -P) || fail "The engine folder $vorlentdir cannot be entered."
[ "$engine" != / ] || fail "The engine folder may not be the root of the file system."

installed=()
for m in "$engine"/R-*/"$MANIFEST_NAME"; do
  [ -f "$m" ] && installed+=("$(dirname -- "$m")")
done

# ---- removal ----

if $removing; then
  [ ${#installed[@]} -gt 0 ] || fail "$title is not installed in $engine."
  status=0
  for rdir in "${installed[@]}"; do
    undo_install "$rdir" || status=1
  done
  [ $status -eq 0 ] || fail "Some of $title could not be removed from $engine."
  exit 0
fi

# ---- installation ----

[ ${#installed[@]} -eq 0 ] || fail "$title is already installed on this computer."

for payload in "$plugin" "$rpackage"; do
  [ -z "$payload" ] || [ -f "$payload" ] || fail "$payload does not exist."
done
[ -z "$samples" ] || [ -d "$samples" ] || fail "$samples does not exist."

r_facts=$("$r_program" --no-echo --vanilla -e 'cat(format(getRversion()), R.home(), sep = "\n")' 2>/dev/null) ||
  fail "R ($r_program) could not be run."
r_version=$(sed -n 1p <<<"$r_facts")
r_home=$(sed -n 2p <<<"$r_facts")
[[ -n $r_version && -x $r_home/bin/R ]] || fail "R ($r_program) did not tell its version and home."

rdir=$engine/R-$r_version
[ ! -e "$rdir" ] || fail "The folder $rdir exists already; it was not made by this setup."

# From here on every failure undoes what was done.
trap 'status=$?; if [ $status -ne 0 ]; then undo_install "$rdir"; fi' EXIT
mkdir -- "$rdir" || fail "cannot make the folder $rdir"
manifest=$rdir/$MANIFEST_NAME
: >"$manifest" || fail "cannot write $manifest"

mkdir -p -- "$rdir/plugin/x64" "$rdir/plugin/Macros" "$rdir/src" "$rdir/library" ||
  fail "cannot make the folders under $rdir"

if [ -n "$plugin" ]; then
  cp -- "$plugin" "$rdir/plugin/x64/" || fail "cannot copy $plugin"
else
  echo "$title Setup: no plug-in library was given; $rdir/plugin/x64 stays empty." >&2
fi
put_ini "$engine/Settings/AdditionalPlugins/RPlugin.ini" x64Path "$rdir/plugin/x64/"
put_ini "$engine/Settings/AdditionalPlugins/RPlugin.ini" x86Path "$rdir/plugin/x86/"
put_ini "$engine/Settings/AdditionalPlugins/RPlugin.ini" ToolGroup Developer

if [ -n "$rpackage" ]; then
  cp -- "$rpackage" "$rdir/src/" || fail "cannot copy $rpackage"
  archive=$rdir/src/$(basename -- "$rpackage")
  if ! log=$(LANGUAGE=en R_LIBS="$rdir/library" "$r_home/bin/R" CMD INSTALL \
    -l "$rdir/library" "$archive" 2>&1); then
    printf '%s\n' "$log" >&2
    fail "The R package could not be installed into $rdir/library."
  fi
else
  echo "$title Setup: no R package archive was given; $rdir/library stays empty." >&2
fi

if [ -n "$samples" ]; then
  samples=$(cd -- "$samples" && pwd -P) || fail "$samples cannot be entered."
  while IFS= read -r -d '' file; do
    put_file "$file" "$engine/Samples/${file#"$samples"/}"
  done < <(find "$samples" -type f -print0 | sort -z)
fi

put_ini "$engine/Settings/AddOnData/Macros/R-${r_version}_Macros.ini" DefaultFolder R
put_ini "$engine/Settings/AddOnData/Macros/R-${r_version}_Macros.ini" MinimumVorlentVersion 2022.1
put_ini "$engine/Settings/AddOnData/Macros/R-${r_version}_Macros.ini" Path "$rdir/plugin/Macros"
put_ini "$engine/Settings/AddOnData/Samples/R-${r_version}_Samples.ini" MinimumVorlentVersion 2022.1
put_ini "$engine/Settings/AddOnData/Samples/R-${r_version}_Samples.ini" Path "$rdir/plugin/Samples"

# The plug-in reads this file without regard to sections: its values must be
# the last lines of their keys.
put_ini "$engine/Settings/RPluginSettings.ini" RVersion "$r_version" file
put_ini "$engine/Settings/RPluginSettings.ini" RExePath "${r_home%/}/" file

trap - EXIT
[ "$call_finish" == FALSE ] || echo "$title has been installed in $rdir."
exit 0
