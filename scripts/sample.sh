#!/usr/bin/env bash
# Installs, builds, generates a sample level, builds it and packages it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
echo "The sample level generator is not built yet." >&2
exit 1
