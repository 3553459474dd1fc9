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
# (each INI key in [Settings]; other keys and sections of an INI file stay).
#
# Everything made outside <R> is listed in <R>/VorlentRSetup.manifest, one
# tab-separated line each, paths relative to the engine folder:
#   D <dir>                  a folder this setup made
#   F <file>                 a file this setup put there
#   C <ini>                  an INI file this setup created
#   S <ini>                  a [Settings] section this setup added to an INI file
#   K <ini> <key> [<old>]    a key this setup wrote (<old>: the value it had)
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

# ---- INI files: keys of one section, other lines kept as they are ----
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

# Sets key=value in [section] (value empty and unset=1: removes the key),
# adding the section at the end when the file lacks it.
ini_edit() {
  local file=$1 section=$2 key=$3 value=$4 unset=${5:-0} tmp
  tmp=$(mktemp "$file.XXXXXX") || return 1
  chmod --reference="$file" "$tmp" || { rm -f "$tmp"; return 1; }
  INI_SECTION=$2 INI_KEY=$3 INI_VALUE=$4 INI_UNSET=$unset awk '
    BEGIN { section = ENVIRON["INI_SECTION"]; key = ENVIRON["INI_KEY"]
            value = ENVIRON["INI_VALUE"]; unset = ENVIRON["INI_UNSET"] + 0 }
    function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
    function put() { if (!done && !unset) print key "=" value; done = 1 }
    /^[ \t]*\[/ {
      if (inside) put()
      inside = tolower(trim($0)) == "[" tolower(section) "]"
      if (inside) seen = 1
      print; next
    }
    inside && index($0, "=") && tolower(trim(substr($0, 1, index($0, "=") - 1))) == tolower(key) {
      put(); next
    }
    { print }
    END {
      if (inside) put()
      if (!seen && !unset) { print "[" section "]"; put() }
    }' "$file" >"$tmp" && mv "$tmp" "$file" || { rm -f "$tmp"; return 1; }
}

# Whether file has [section].
ini_has_section() {
  INI_SECTION=$2 awk '
    BEGIN { section = ENVIRON["INI_SECTION"] }
    { line = $0; gsub(/^[ \t\r]+|[ \t\r]+$/, "", line) }
    tolower(line) == "[" tolower(section) "]" { found = 1; exit }
    END { exit found ? 0 : 1 }' "$1"
}

# Removes [section] from file when no key is left in it.
ini_drop_empty_section() {
  local file=$1 tmp
  tmp=$(mktemp "$file.XXXXXX") || return 1
  chmod --reference="$file" "$tmp" || { rm -f "$tmp"; return 1; }
  INI_SECTION=$2 awk '
    BEGIN { section = ENVIRON["INI_SECTION"] }
    function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
    { lines[NR] = $0; t = trim($0) }
    t ~ /^\[/ { inside = tolower(t) == "[" tolower(section) "]"; if (inside) at = NR; next }
    inside && t != "" { keys = 1 }
    END { for (i = 1; i <= NR; i++) if (!(at && !keys && i == at)) print lines[i] }' "$file" >"$tmp" &&
    mv "$tmp" "$file" || { rm -f "$tmp"; return 1; }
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

# Writes key=value into [Settings] of an INI file, noting what it replaced.
put_ini() {
  local file=$1 key=$2 value=$3 rel old
  rel=${file#"$engine"/}
  if [ ! -e "$file" ]; then
    make_dir "$(dirname "$file")"
    : >"$file" || fail "cannot write $file"
    note C "$rel"
  elif ! ini_has_section "$file" Settings; then
    note S "$rel"
  fi
  if old=$(ini_get "$file" Settings "$key"); then
    note K "$rel" "$key" "$old"
  else
    note K "$rel" "$key"
  fi
  ini_edit "$file" Settings "$key" "$value" || fail "cannot write $file"
}

# Undoes the manifest of the install folder <R> and deletes <R>. Returns 1
# when something could not be undone (it goes on with the rest).
undo_install() {
  local rdir=$1 list=$1/$MANIFEST_NAME status=0 kind rel key old lines i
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
        S) [ ! -f "$path" ] || ini_drop_empty_section "$path" Settings || status=1 ;;
        K)
          if [ -f "$path" ]; then
            if [[ ${lines[i]} == *$'\t'*$'\t'*$'\t'* ]]; then
              ini_edit "$path" Settings "$key" "$old" || status=1
            else
              ini_edit "$path" Settings "$key" "" 1 || status=1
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

put_ini "$engine/Settings/RPluginSettings.ini" RVersion "$r_version"
put_ini "$engine/Settings/RPluginSettings.ini" RExePath "${r_home%/}/"

trap - EXIT
[ "$call_finish" == FALSE ] || echo "$title has been installed in $rdir."
exit 0
