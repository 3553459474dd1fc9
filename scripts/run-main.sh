#!/usr/bin/env bash
# The main job: sets up what is missing, names R for the stand-in engine, then
# runs the sample workflow (an R script that joins orders to their customers)
# through the plug-in and R, and says where its outputs and report page are.
# Usage: scripts/run-main.sh [output-folder]   (default: build/sample-run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
out=${1:-$build/sample-run}

mkdir -p "$build"
echo "Setting up and building (log: $build/setup.log)"
if ! "$root/scripts/setup.sh" "$build" >"$build/setup.log" 2>&1; then
  tail -n 30 "$build/setup.log" >&2
  echo "run-main: the setup failed; see $build/setup.log" >&2
  exit 1
fi

# The settings file from which the plug-in learns where R is, in the stand-in
# engine's settings folder (vorlent-run's default --settings).
settings=$build/settings
mkdir -p "$settings"
r_home=$(R RHOME)
r_version=$(Rscript -e 'cat(format(getRversion()))')
printf '[Settings]\nRVersion=%s\nRExePath=%s\n' "$r_version" "$r_home" >"$settings/RPluginSettings.ini"

mkdir -p "$out"
out=$(cd "$out" && pwd)
Rscript "$root/samples/sales/make_inputs.R" "$out" >/dev/null
echo "Running samples/sales/sales_by_region.R over $out/orders.csv and $out/customers.csv"
"$build/host/cli/vorlent-run" --settings "$settings" \
  --script "$root/samples/sales/sales_by_region.R" \
  --input orders="$out/orders.csv" --input customers="$out/customers.csv" \
  --output 1="$out/joined_orders.csv" --output Graph="$out/report.html" \
  --output 3="$out/revenue_by_region.csv"
echo
echo "Joined orders:     $out/joined_orders.csv"
echo "Revenue by region: $out/revenue_by_region.csv"
echo "Report page:       $out/report.html"
