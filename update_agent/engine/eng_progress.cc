#include "eng_progress.h"

#include "engine_int.h"

progress_counters g_progress;

uint32_t report_progress() {
  const progress_counters& c = g_progress;
  uint32_t unit = (c.target_total + 99) / 100;
  if (unit == 0) unit = 1;
  uint32_t n = c.target_done / unit;
  uint32_t deltas = c.delta_count == 0 ? 1 : c.delta_count;
  uint32_t share = 100 / deltas;
  if (c.plan_ordered != 0) {
    n += (50 * c.progress_steps / c.plan_ordered) * (dlxG.new_size / unit) / 100;
  }
  uint32_t scout_done = c.scout_done > c.scout_total ? c.scout_total : c.scout_done;
  uint32_t s = 0;
  if (dlxG.op != 3 && c.scout_total != 0) s = scout_done * 100 / c.scout_total;

  uint32_t p;
  uint32_t base = 0;
  switch (dlxG.op) {
    case 1:
    case 101:
      if (c.scout_first) share /= 5;
      p = s;
      break;
    case 3:
    case 100:
      if (c.scout_first) {
        share = share * 4 / 5;
        base = 20;
      }
      p = n;
      break;
    default:
      p = s / 5 + n * 4 / 5;
  }
  uint32_t result = share * p / 100 + base + share * c.deltas_done;
  if (result <= c.last_percent) return 0;
  uint32_t r = 0;
  if (dlxG.hooks.progress != nullptr) r = dlxG.hooks.progress(result > 100 ? 100 : result);
  dlxG.error = r;
  g_progress.last_percent = result;
  return r;
}
