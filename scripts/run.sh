#!/usr/bin/env bash
# Installs what Brondavox needs, builds it and starts the program. Arguments go to the program:
#   scripts/run.sh --demo   starts on the demo home (filled on first use) and broadcasts at once.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ -x build/src/ui/brondavox ]; then
  exec build/src/ui/brondavox "$@"
fi
exec build/src/cli/brondavox-cli --help
