#!/usr/bin/env bash
# Installs the R tool from this build into an engine folder, or removes it:
#   scripts/install.sh VORLENTDIR="<engine folder>" [CALL_FINISH=FALSE]
#   scripts/install.sh VORLENTDIR="<engine folder>" REMOVE=TRUE
# The payload is this build's (BUILD_DIR, default build/, made by
# scripts/setup.sh): the plug-in library plugin/libVorlentRToolEngine.so once
# it is built, the R package's source archive rbridge/VorlentRBridge_<version>.tar.gz,
# and installer/samples. Other parameters go to installer/vorlent_r_setup.sh
# as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

for arg in "$@"; do
  if [[ $arg == REMOVE=* ]]; then
    exec "$root/installer/vorlent_r_setup.sh" "$@"
  fi
done

payload=("SAMPLES=$root/installer/samples")
plugin=$build/plugin/libVorlentRToolEngine.so
if [ -f "$plugin" ]; then
  payload+=("PLUGIN=$plugin")
fi
archives=("$build"/rbridge/VorlentRBridge_*.tar.gz)
if [ ! -f "${archives[0]}" ]; then
  echo "install: the R package's archive is not built yet; run scripts/setup.sh first" >&2
  exit 1
fi
payload+=("RPACKAGE=${archives[-1]}")
exec "$root/installer/vorlent_r_setup.sh" "${payload[@]}" "$@"
