#!/bin/bash
# Fails when the daemon links a weak stand-in although one of its layer
# libraries has the real definition: the linker never looks for a strong
# definition once a weak one has satisfied the reference.
#   weak_shadow_check.sh KSTD_BINARY LIBRARY...
set -euo pipefail
bin=$1
shift
weak=$(nm --defined-only "$bin" | awk '$2 == "W" || $2 == "V" {print $3}' | sort -u)
strong=$(for lib in "$@"; do nm --defined-only "$lib" 2>/dev/null; done |
         awk '$2 == "T" || $2 == "D" || $2 == "B" || $2 == "R" {print $3}' | sort -u)
shadowed=$(comm -12 <(echo "$weak") <(echo "$strong") | grep -v '^_ZN\?K\?St\|^_ZNSt\|^_ZTV\|^_ZTS\|^_ZTI' || true)
if [ -n "$shadowed" ]; then
  echo "weak stand-ins linked in place of real definitions:"
  echo "$shadowed" | c++filt | sed 's/^/  /'
  exit 1
fi
echo "no weak stand-in shadows a real definition"
