// sensor-sim: scripts a phone turning in a magnetic field for the compass
// daemon's stand-in devices, and reads back what the daemon reported.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ecs_dev_api.h"
#include "sim_model.h"

namespace {

void usage() {
  fprintf(stderr,
          "usage: sensor-sim setup ROOT [--field GAUSS] [--dip DEG] [--hard-iron X,Y,Z]\n"
          "                  [--noise COUNTS] [--seed N] [--period MS] [--enable A,M,O]\n"
          "                  [--sweep N] [--hold N] [--move N] [--step DEG] [--flat]\n"
          "       sensor-sim set ROOT period=MS|acc=0|1|mag=0|1|orient=0|1 ...\n"
          "       sensor-sim report ROOT [--all]\n");
}

bool parse_ints(const char* s, int* out, int n) {
  for (int i = 0; i < n; i++) {
    char* end;
    long v = strtol(s, &end, 10);
    if (end == s || v < -32768 || v > 32767) return false;
    out[i] = static_cast<int>(v);
    if (i + 1 < n) {
      if (*end != ',') return false;
      s = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  return true;
}

bool parse_double(const char* s, double* out) {
  char* end;
  *out = strtod(s, &end);
  return end != s && *end == '\0' && std::isfinite(*out);
}

int cmd_setup(const std::string& root, int argc, char** argv) {
  sim_params p;
  sim_script_shape shape;
  int period = 20, enable[3] = {1, 1, 1};
  for (int i = 0; i < argc; i++) {
    std::string opt = argv[i];
    const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = val != nullptr;
    int iv = 0;
    if (opt == "--flat") {
      shape.tilted = false;
      continue;
    } else if (opt == "--field") {
      ok = ok && parse_double(val, &p.field_gauss) && p.field_gauss > 0 && p.field_gauss < 7;
    } else if (opt == "--dip") {
      ok = ok && parse_double(val, &p.dip_deg) && std::fabs(p.dip_deg) <= 90;
    } else if (opt == "--hard-iron") {
      ok = ok && parse_ints(val, p.hard_iron, 3);
    } else if (opt == "--noise") {
      ok = ok && parse_double(val, &p.mag_noise) && p.mag_noise >= 0;
    } else if (opt == "--seed") {
      ok = ok && parse_ints(val, &iv, 1);
      p.seed = static_cast<uint32_t>(iv);
    } else if (opt == "--period") {
      ok = ok && parse_ints(val, &period, 1);
    } else if (opt == "--enable") {
      ok = ok && parse_ints(val, enable, 3);
    } else if (opt == "--sweep" || opt == "--hold" || opt == "--move" || opt == "--step") {
      ok = ok && parse_ints(val, &iv, 1) && iv > 0;
      int* field = opt == "--sweep"  ? &shape.sweep
                   : opt == "--hold" ? &shape.hold
                   : opt == "--move" ? &shape.move
                                     : &shape.heading_step;
      *field = iv;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "sensor-sim: bad option %s\n", opt.c_str());
      return 2;
    }
    i++;
  }
  std::vector<sim_pose> poses = sim_script(shape);
  std::string err;
  if (!sim_write_root(root, p, poses, period, enable[0], enable[1], enable[2], &err)) {
    fprintf(stderr, "sensor-sim: %s\n", err.c_str());
    return 1;
  }
  printf("sensor-sim: %zu poses, field %.2f G dipping %.0f deg, hard iron %d,%d,%d counts\n",
         poses.size(), p.field_gauss, p.dip_deg, p.hard_iron[0], p.hard_iron[1], p.hard_iron[2]);
  return 0;
}

int cmd_set(const std::string& root, int argc, char** argv) {
  static constexpr struct {
    const char* key;
    int reg;
  } kKeys[] = {{"period", kCtrlRegPeriod},
               {"acc", kCtrlRegAccel},
               {"mag", kCtrlRegMag},
               {"orient", kCtrlRegOrient}};
  for (int i = 0; i < argc; i++) {
    const char* eq = strchr(argv[i], '=');
    int v;
    int reg = -1;
    for (const auto& k : kKeys)
      if (eq != nullptr && strncmp(argv[i], k.key, eq - argv[i]) == 0 &&
          strlen(k.key) == static_cast<size_t>(eq - argv[i]))
        reg = k.reg;
    if (reg < 0 || !parse_ints(eq + 1, &v, 1)) {
      fprintf(stderr, "sensor-sim: bad setting %s\n", argv[i]);
      return 2;
    }
    std::string err;
    if (!sim_set_ctrl(root, reg, static_cast<int16_t>(v), &err)) {
      fprintf(stderr, "sensor-sim: %s\n", err.c_str());
      return 1;
    }
  }
  return 0;
}

double wrap180(double d) {
  return std::remainder(d, 360.0);
}

struct stats {
  double sum = 0, max = 0;
  int n = 0;
  void add(double e) {
    e = std::fabs(e);
    sum += e;
    if (e > max) max = e;
    n++;
  }
};

int cmd_report(const std::string& root, bool all) {
  std::vector<sim_pose> truth;
  std::ifstream tf(root + kSimTruthFile);
  size_t idx;
  sim_pose pose;
  while (tf >> idx >> pose.heading >> pose.pitch >> pose.roll) truth.push_back(pose);
  FILE* f = fopen((root + "/dev/ecompass_ctrl.reports").c_str(), "rb");
  if (truth.empty() || f == nullptr) {
    fprintf(stderr, "sensor-sim: no truth or no reports under %s\n", root.c_str());
    if (f) fclose(f);
    return 1;
  }
  std::vector<ecs_report_record> recs;
  ecs_report_record r;
  while (fread(&r, sizeof r, 1, f) == 1) recs.push_back(r);
  fclose(f);

  sim_params p;
  stats eh, ep, er;
  int first_calibrated = -1;
  printf("%7s  %-23s  %-23s  %s\n", "report", "truth  hdg  pitch  roll", "reported hdg pitch roll",
         "accuracy");
  for (size_t i = 0; i < recs.size(); i++) {
    const ecs_report_record& rec = recs[i];
    if (rec.mag_samples == 0) continue;
    size_t s = (rec.mag_samples - 1) % truth.size();
    const sim_pose& t = truth[s];
    // Report the end of each held pose (the window mean has settled there).
    bool held = s >= 10 && s + 1 < truth.size();
    for (size_t k = 1; held && k <= 10; k++)
      held = truth[s - k].heading == t.heading && truth[s - k].pitch == t.pitch;
    held = held && (truth[s + 1].heading != t.heading || truth[s + 1].pitch != t.pitch);
    double acc[3], field[3];
    sim_device_vectors(p, t, acc, field);
    double ref_pitch = -std::asin(acc[1]) * 180 / M_PI + 0.0;  // no "-0.0"
    double ref_roll = std::asin(acc[0]) * 180 / M_PI + 0.0;
    double hdg = rec.words[8] * 360.0 / 65536;
    double pitch = static_cast<int16_t>(rec.words[9]) * 360.0 / 65536;
    double roll = static_cast<int16_t>(rec.words[10]) * 360.0 / 65536;
    int accuracy = rec.words[11];
    if (accuracy == 3 && first_calibrated < 0) first_calibrated = static_cast<int>(i);
    if (!held && !all) continue;
    printf("%7u  %6.1f %6.1f %6.1f    %6.1f %6.1f %6.1f      %d\n", rec.seq, t.heading, ref_pitch,
           ref_roll, hdg, pitch, roll, accuracy);
    if (held && accuracy == 3) {
      eh.add(wrap180(hdg - t.heading));
      ep.add(pitch - ref_pitch);
      er.add(roll - ref_roll);
    }
  }
  printf("reports: %zu; fully calibrated from report %d\n", recs.size(), first_calibrated + 1);
  if (eh.n > 0) {
    printf("error over %d held poses after calibration (degrees, mean / max):\n", eh.n);
    printf("  heading %.2f / %.2f   pitch %.2f / %.2f   roll %.2f / %.2f\n", eh.sum / eh.n, eh.max,
           ep.sum / ep.n, ep.max, er.sum / er.n, er.max);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    usage();
    return 2;
  }
  std::string cmd = argv[1], root = argv[2];
  if (cmd == "setup") return cmd_setup(root, argc - 3, argv + 3);
  if (cmd == "set") return cmd_set(root, argc - 3, argv + 3);
  if (cmd == "report") return cmd_report(root, argc > 3 && strcmp(argv[3], "--all") == 0);
  usage();
  return 2;
}
