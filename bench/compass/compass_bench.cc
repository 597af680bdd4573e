// CPU cost of one measure-calibrate-compute cycle beside the 20 ms period, and
// heading error after calibration against the simulated truth: the daemon's
// sphere fit side by side with a min/max offset estimate and with a plain
// double-precision normal-equations fit.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo_int.h"
#include "calib_int.h"
#include "daemon_api.h"
#include "ecs_log_api.h"
#include "ecs_os_api.h"
#include "sim_model.h"

namespace {

// Simulated time, moved on only by fake_sleep, so the scripted periods pass without real waiting
// and each run sees the same times.
struct timeval g_now = {1700000000, 0};
void fake_time(struct timeval* tv) {
  *tv = g_now;
}
void fake_sleep(uint32_t us) {
  // Microseconds past a full second are carried over: 990000 + 20000 = 1010000 becomes one more
  // second and 10000 us.
  uint64_t t = static_cast<uint64_t>(g_now.tv_usec) + us;
  g_now.tv_sec += static_cast<time_t>(t / 1000000);
  g_now.tv_usec = static_cast<suseconds_t>(t % 1000000);
}
void fake_local(time_t t, struct tm* out) {
  gmtime_r(&t, out);
}
constexpr ecs_clock_ops kClock = {fake_time, fake_sleep, fake_local};
void quiet(int, const char*, const char*) {}

std::string g_root;
sim_params g_params;
std::vector<sim_pose> g_poses;

// Must run before ecompass_start, since it sets ECOMPASS_ROOT and writes the simulated files
// there. mkdtemp fills in the template in place, so tmpl holds the real path afterwards.
bool make_root() {
  char tmpl[] = "/tmp/ecompass-bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_root = tmpl;
  setenv("ECOMPASS_ROOT", tmpl, 1);
  std::string err;
  g_poses = sim_script();
  if (!sim_write_root(g_root, g_params, g_poses, 20, 1, 1, 1, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  return true;
}

// The true centre in the library's frame, from the simulated hard iron.
void true_centre(double c[3]) {
  // The x and z axes are mirrored and y is not. A hard iron of 100 on each axis gives 8192 - 4196
  // = 3996, 4096 + 100 = 4196 and 8191 - 4196 = 3995.
  c[0] = 8192 - (4096 + g_params.hard_iron[0]);
  c[1] = 4096 + g_params.hard_iron[1];
  c[2] = 8191 - (4096 + g_params.hard_iron[2]);
}

// True for the last of at least 11 equal poses in a row. Callers can then use samples i - 9 to i
// as one unmoving pose. The final pose of the script never counts, as no change follows it.
bool end_of_hold(size_t i) {
  if (i < 10 || i + 1 >= g_poses.size()) return false;
  for (size_t k = 1; k <= 10; k++)
    if (memcmp(&g_poses[i - k], &g_poses[i], sizeof(sim_pose)) != 0) return false;
  return memcmp(&g_poses[i + 1], &g_poses[i], sizeof(sim_pose)) != 0;
}

struct err_stats {
  double sum = 0, max = 0;
  int n = 0;
  void add(double e) {
    // Wraps the difference to the short way round: 359.5 against 0.5 degrees differs by 359, which
    // becomes 1.
    e = std::fabs(std::remainder(e, 360.0));
    sum += e;
    max = std::max(max, e);
    n++;
  }
};

// Heading of the held poses when the library uses the given centre.
err_stats heading_with_centre(const std::vector<lib_sample>& samples, const int16_t c[3]) {
  // The library keeps its state globally, so it is copied here and put back at the end. Each
  // centre is thus tried from the same state.
  compass_lib_state saved = *compass_lib_state_get();
  memcpy(compass_lib_state_get()->centre, c, 3 * sizeof(int16_t));
  err_stats e;
  for (size_t i = 0; i < g_poses.size(); i++) {
    if (!end_of_hold(i)) continue;
    // Clears what the previous pose left behind, so each heading comes from its own ten samples
    // only.
    heading_reset_for_test();
    orientation_result o{};
    for (int k = 9; k >= 0; k--) algo_get_orientation(&o, &samples[i - k]);
    // A full turn is 65536 units, so 16384 is 90 degrees.
    e.add(o.azimuth * 360.0 / 65536 - g_poses[i].heading);
  }
  *compass_lib_state_get() = saved;
  return e;
}

// What one might write instead: |p|^2 = 2 c.p + k by normal equations in double.
bool fit_normal_equations(const mag_point* pts, int n, double c[3]) {
  // Four equations for the three centre coordinates and k, with the right-hand side in the fifth
  // column. Each point adds its products, so the points themselves need not be kept.
  double m[4][5] = {};
  for (int i = 0; i < n; i++) {
    const double r[4] = {2.0 * pts[i].x, 2.0 * pts[i].y, 2.0 * pts[i].z, 1};
    // The leading 1.0 makes the squares double, so their sum cannot overflow an integer.
    double b = 1.0 * pts[i].x * pts[i].x + 1.0 * pts[i].y * pts[i].y + 1.0 * pts[i].z * pts[i].z;
    for (int j = 0; j < 4; j++) {
      for (int k = 0; k < 4; k++) m[j][k] += r[j] * r[k];
      m[j][4] += r[j] * b;
    }
  }
  for (int j = 0; j < 4; j++) {
    // The row with the largest entry in this column becomes the pivot, which limits rounding
    // error. A zero pivot means the points do not determine a centre; the function returns false
    // and leaves c unchanged.
    int p = j;
    for (int i = j + 1; i < 4; i++)
      if (std::fabs(m[i][j]) > std::fabs(m[p][j])) p = i;
    if (m[p][j] == 0) return false;
    for (int k = 0; k < 5; k++) std::swap(m[j][k], m[p][k]);
    for (int i = 0; i < 4; i++) {
      if (i == j) continue;
      double f = m[i][j] / m[j][j];
      for (int k = j; k < 5; k++) m[i][k] -= f * m[j][k];
    }
  }
  for (int j = 0; j < 3; j++) c[j] = m[j][4] / m[j][j];
  return true;
}

void accuracy_report() {
  // Clock and log sink are replaced before the start, so the daemon runs on simulated time from
  // its first step.
  ecs_set_clock(&kClock);
  ecs_log_set_sink(quiet);
  if (ecompass_start() < 0) {
    fprintf(stderr, "cannot start on %s\n", g_root.c_str());
    exit(1);
  }
  std::string mag = [] {
    FILE* f = fopen((g_root + "/dev/mmc328x").c_str(), "rb");
    // Each pose has a 12-byte record of three 32-bit values, which the loop below indexes by pose
    // number.
    std::string s(static_cast<size_t>(g_poses.size() * 12), '\0');
    if (f == nullptr || fread(s.data(), 1, s.size(), f) != s.size()) exit(1);
    fclose(f);
    return s;
  }();
  std::vector<lib_sample> samples(g_poses.size());
  err_stats reported;
  vec3f minmax_out{};
  algo_minmax_reset();
  for (size_t i = 0; i < g_poses.size(); i++) {
    ecompass_run_period();
    // The sample this cycle packed, rebuilt from the scripted records.
    const int32_t* w = ecompass_report()->words;
    int32_t raw[3];
    memcpy(raw, mag.data() + i * 12, 12);
    // The two low bits are dropped, then the 4096 midpoint is removed: 4611 becomes 4608, then
    // 512, then 1.0.
    vec3f v = {((raw[0] & 0xFFFC) - 4096) / 512.0f, ((raw[1] & 0xFFFC) - 4096) / 512.0f,
               ((raw[2] & 0xFFFC) - 4096) / 512.0f};
    vec3f alg;
    layout_for_algorithm(&alg, &v, 7);
    algo_estimate_offset_minmax(&alg, &minmax_out);
    vec3f acc = {w[0] / 32768.0f, w[1] / 32768.0f, w[2] / 32768.0f}, acc_alg;
    acc_alg = {acc.y, acc.x, -acc.z};  // output frame to algorithm frame
    pack_lib_sample(&samples[i], &acc_alg, &alg);
    // A reported heading counts only at the end of a hold and when word 11 is 3. The library
    // centres below are judged on all held poses.
    if (end_of_hold(i) && w[11] == 3) reported.add(w[8] * 360.0 / 65536 - g_poses[i].heading);
  }
  double truth[3];
  true_centre(truth);
  int16_t sphere[3];
  get_stored_centre(sphere);
  // The min/max estimate is in the algorithm frame, in units of 512 counts.
  int16_t mm[3] = {static_cast<int16_t>(std::lround(minmax_out.y * 512 + 4096)),
                   static_cast<int16_t>(std::lround(minmax_out.x * 512 + 4096)),
                   static_cast<int16_t>(std::lround(8191 - (minmax_out.z * 512 + 4096)))};
  // Stays at zero if the fit finds no solution.
  double ne[3] = {0, 0, 0};
  const compass_lib_state& lib = *compass_lib_state_get();
  // Uses the 48 points the library stored during the run, so this fit and the daemon's work from
  // collected data rather than made-up points.
  fit_normal_equations(lib.store, 48, ne);
  int16_t ne16[3] = {static_cast<int16_t>(ne[0]), static_cast<int16_t>(ne[1]),
                     static_cast<int16_t>(ne[2])};
  auto dist = [&](const auto* c) {
    double s = 0;
    for (int k = 0; k < 3; k++) s += (c[k] - truth[k]) * (c[k] - truth[k]);
    return std::sqrt(s);
  };
  err_stats e_sphere = heading_with_centre(samples, sphere);
  err_stats e_mm = heading_with_centre(samples, mm);
  err_stats e_ne = heading_with_centre(samples, ne16);
  printf("heading error after calibration over %d held poses (flat and tilted up to 30 deg):\n",
         e_sphere.n);
  printf("  %-34s centre off by %5.1f counts, heading mean %5.2f max %5.2f deg\n",
         "sphere fit (ecompassd)", dist(sphere), e_sphere.sum / e_sphere.n, e_sphere.max);
  printf("  %-34s %27s mean %5.2f max %5.2f deg\n", "  as reported (window of 10)", "",
         reported.sum / reported.n, reported.max);
  printf("  %-34s centre off by %5.1f counts, heading mean %5.2f max %5.2f deg\n",
         "normal equations, double", dist(ne), e_ne.sum / e_ne.n, e_ne.max);
  printf("  %-34s centre off by %5.1f counts, heading mean %5.2f max %5.2f deg\n",
         "min/max offset estimate", dist(mm), e_mm.sum / e_mm.n, e_mm.max);
}

double cpu_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Needs the daemon that accuracy_report started and main stops only after the benchmarks.
void BM_MeasureCalibrateCompute(benchmark::State& state) {
  double t0 = cpu_seconds();
  for (auto _ : state)
    benchmark::DoNotOptimize(run_sensor_cycle(kMaskAccel | kMaskMag | kMaskOrient));
  // Process CPU time is used, so waiting does not count. A cycle of 20 us would be 0.1 percent of
  // a 20 ms period.
  double per_cycle = (cpu_seconds() - t0) / static_cast<double>(state.iterations());
  // Share of one core at one cycle per 20 ms period.
  state.counters["core_share_pct"] = per_cycle / 0.020 * 100;
}
BENCHMARK(BM_MeasureCalibrateCompute);

void fill_sphere_points(compass_lib_state& s) {
  double c[3];
  true_centre(c);
  for (int i = 0; i < 48; i++) {
    // Spreads 48 points evenly over a sphere of radius 256 counts: z falls in equal steps from
    // about 0.98 to -0.98 while the angle advances by the golden angle, in radians.
    double z = 1 - 2 * (i + 0.5) / 48, phi = i * 2.399963, r = std::sqrt(1 - z * z);
    s.store[i] = {static_cast<int16_t>(c[0] + 256 * r * std::cos(phi)),
                  static_cast<int16_t>(c[1] + 256 * r * std::sin(phi)),
                  static_cast<int16_t>(c[2] + 256 * z)};
  }
  s.set_index = 3;
}

void BM_SphereFitHouseholderFloat48(benchmark::State& state) {
  // fit_sphere works on the global library state, so the state is saved and restored around the
  // made-up points.
  compass_lib_state saved = *compass_lib_state_get();
  fill_sphere_points(*compass_lib_state_get());
  for (auto _ : state) benchmark::DoNotOptimize(fit_sphere());
  *compass_lib_state_get() = saved;
}
BENCHMARK(BM_SphereFitHouseholderFloat48);

void BM_SphereFitNormalEquationsDouble48(benchmark::State& state) {
  // This fit takes its points as an argument, so a local state will do and the library's is not
  // touched.
  compass_lib_state s{};
  fill_sphere_points(s);
  double c[3];
  for (auto _ : state) benchmark::DoNotOptimize(fit_normal_equations(s.store, 48, c));
}
BENCHMARK(BM_SphereFitNormalEquationsDouble48);

}  // namespace

// The accuracy report comes first because it starts the daemon that the cycle benchmark uses. The
// daemon is stopped before its directory is removed.
int main(int argc, char** argv) {
  if (!make_root()) return 1;
  accuracy_report();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ecompass_stop();
  std::string cmd = "rm -rf '" + g_root + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
