#!/bin/bash
# The compass daemon on simulated sensors: a phone swept about for calibration,
# then held flat at every 45 degrees of heading.
set -euo pipefail
R="$SCRATCH/ecompass"
SIM="$BUILD/tools/sensor-sim/sensor-sim"
mkdir -p "$R"
"$SIM" setup "$R" --flat --sweep 200 --move 6 --hold 12 --step 45 --period 20
poses=$(wc -l < "$R/dev/sensor-sim.truth")

ECOMPASS_ROOT="$R" "$BUILD/compass/daemon/ecompassd" --foreground 2> "$R/ecompassd.log" &
pid=$!
# One report every 20 ms period; stop once the whole script has been reported.
for _ in $(seq 400); do
  size=$(stat -c %s "$R/dev/ecompass_ctrl.reports" 2>/dev/null || echo 0)
  [ "$size" -ge $((poses * 64)) ] && break
  sleep 0.05
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "ecompassd stopped by SIGTERM, exit status $status"
echo "--- daemon log (first lines)"
head -n 6 "$R/ecompassd.log"
echo "--- calibration files"
ls -l "$R/data/misc/sensors"
echo "--- heading, pitch and roll reported against the simulated truth"
"$SIM" report "$R"
