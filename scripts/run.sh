#!/usr/bin/env bash
# Installs what Brondavox needs, builds it and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ -x build/src/ui/brondavox ]; then
  exec build/src/ui/brondavox
fi
exec build/src/cli/brondavox-cli --help
