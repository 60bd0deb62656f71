// Makes a history of weekly checks for the benchmark and the tests: each
// machine's 25-sphere plate (5 x 5, 100 mm apart) checked by pairs every week,
// its scale drifting slowly, some machines stepping off after a while, a
// failed check now and then; with --ballmap also a ballmap check a week,
// with the plate's geometry (scale X and Y, squareness and their
// uncertainties). Deterministic for a seed.
//
//   make_history DB [--machines N] [--weeks N] [--spheres N] [--ballmap]
//                [--seed N] [--start TIME]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "eval_folder.h"
#include "history_store.h"
#include "iso_time.h"

namespace {

using namespace ballplate;

// One simulated machine's error model: a scale in µm/m at week 0 plus a linear drift per year, a
// constant offset in µm added to every pair deviation, and an optional step. All of these are
// drawn once per machine in main.
struct Machine {
  std::string name;
  double scale_um_per_m;  // at the start
  double drift_um_per_m_per_year;
  double offset_um;
  long step_week;  // from this week on the scale is 1.5 µm/m higher; -1: never
};

// A sphere's nominal centre on the plate in mm, with sphere 1 at the origin.
struct Sphere {
  double x, y;
};

// Prints the synopsis to stderr and returns 64, which main passes on for any argument it cannot
// use.
int Usage() {
  std::fputs("usage: make_history DB [--machines N] [--weeks N] [--spheres N] [--ballmap]\n"
             "                    [--seed N] [--start TIME]\n",
             stderr);
  return 64;
}

}  // namespace

// Reads the arguments, lays out the plate and draws the fleet, then opens the history. It records
// one platewatch check per machine per week, machine by machine within each week, plus with
// --ballmap a ballmap check after each. Any history error stops the run with status 2.
int main(int argc, char** argv) {
  // A first argument that looks like an option is no database name.
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const std::string db = argv[1];
  long machines = 40, weeks = 250, spheres = 25;
  unsigned seed = 1;
  bool ballmap = false;
  // The default start. A --start value replaces it only when it parses; otherwise the option falls
  // through to Usage.
  std::int64_t start = *ParseIsoTime("2021-01-04T08:00:00Z");
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ballmap") {
      ballmap = true;
      continue;
    }
    // Every option except --ballmap takes a value, so one given last without its value ends in
    // Usage.
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    // std::atol yields 0 for text that is no number. The range check after the loop then rejects
    // that for --machines, --weeks and --spheres, while a --seed of 0 is accepted.
    if (arg == "--machines") machines = std::atol(value.c_str());
    else if (arg == "--weeks") weeks = std::atol(value.c_str());
    else if (arg == "--spheres") spheres = std::atol(value.c_str());
    else if (arg == "--seed") seed = static_cast<unsigned>(std::atol(value.c_str()));
    else if (arg == "--start" && ParseIsoTime(value)) start = *ParseIsoTime(value);
    else return Usage();
  }
  // At least two spheres give at least one pair per check.
  if (machines < 1 || weeks < 1 || spheres < 2) return Usage();

  // Scales, offsets, deviations and forms are drawn from rng in a fixed order, so the same
  // arguments and seed give the same history.
  std::mt19937_64 rng(seed);
  // The geometry's own numbers, so that the other figures stay those of
  // the same seed without it.
  std::mt19937_64 geometry_rng(seed + 1);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::normal_distribution<double> noise(0, 0.25);

  // Spheres are laid out row by row on a square grid whose side is ceil(sqrt(spheres)), 100 mm
  // apart. With 25 spheres the side is 5, and sphere k sits at column k % 5, row k / 5. With 10
  // spheres the side is 4, giving rows of 4, 4 and 2.
  const long side = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(spheres))));
  std::vector<Sphere> plate;
  for (long k = 0; k < spheres; ++k) {
    plate.push_back({static_cast<double>(k % side) * 100, static_cast<double>(k / side) * 100});
  }

  // Names run CMM-01, CMM-02 and so on. The machines at index 3, 10, 17, … step three quarters of
  // the way through; with 250 weeks that is week 187.
  std::vector<Machine> fleet;
  for (long m = 0; m < machines; ++m) {
    char name[32];
    std::snprintf(name, sizeof name, "CMM-%02ld", m + 1);
    // A braced list is evaluated left to right, so each machine's scale, drift and offset take
    // successive draws from rng.
    fleet.push_back({name, uniform(-1, 1), uniform(-0.15, 0.15), uniform(-0.2, 0.2),
                     m % 7 == 3 ? weeks * 3 / 4 : -1});
  }

  // A history that cannot be opened ends the run with status 2 before anything is generated.
  std::unique_ptr<history::HistoryStore> store;
  try {
    store = history::OpenHistory(db, true);
  } catch (const history::HistoryError& e) {
    std::fprintf(stderr, "make_history: %s\n", e.what());
    return 2;
  }
  const auto began = std::chrono::steady_clock::now();
  long added = 0, pair_rows = 0;
  for (long week = 0; week < weeks; ++week) {
    for (long m = 0; m < machines; ++m) {
      const Machine& machine = fleet[static_cast<size_t>(m)];
      // Each machine's check lies an hour after the previous machine's in the same week. For
      // example, week 1 at index 2 is 7 days plus 2 hours after the start.
      const std::int64_t t = start + week * 7 * 86400 + m * 3600;
      // A machine at 0.5 µm/m drifting 0.1 µm/m per year reaches 0.6 after 52 weeks, plus 1.5 once
      // it is past its step week, plus the day's noise.
      const double years = static_cast<double>(week) / 52.0;
      // The day's temperature moves the scale and the offset of the whole check.
      const double scale = machine.scale_um_per_m + machine.drift_um_per_m_per_year * years +
                           (machine.step_week >= 0 && week >= machine.step_week ? 1.5 : 0) +
                           0.2 * noise(rng);
      const double check_offset = machine.offset_um + 0.4 * noise(rng);
      // The tag names the machine and the time, so every check gets its own input hashes.
      const std::string tag = machine.name + "/" + FormatUtc(t);
      // Failures follow the running index week * machines + m, so one check in 97 fails. With 40
      // machines the first failure is week 1, index 1 (40 + 1 = 41).
      const bool failed = (week * machines + m) % 97 == 41;

      history::CheckRecord r;
      r.program = "platewatch";
      r.version = "0.1.0";
      r.machine = machine.name;
      r.plate = "KMG-25";
      r.measured_at = FormatUtc(t);
      r.evaluated_at = FormatUtc(t + 60);
      r.folder = "/lab/" + machine.name + "/" + FormatUtc(t).substr(0, 10);
      for (const char* name : {"VAR.txt", "NOM.txt", "MESSDATA.txt"}) {
        r.inputs.push_back({name, Sha256Hex(tag + "/" + name)});
      }
      // A failed check carries only its failure fields: no figures and no pairs.
      if (failed) {
        r.outcome = "failure";
        r.exit_status = 1;
        r.failure_message = "FEHLER BEI DER AUSWERTUNG";
        r.failure_cause = "MESSDATA.txt:17: field 3: \"\" is not a number";
      } else {
        r.outcome = "report";
        std::vector<history::PairResult> pairs;
        double largest = 0, sum = 0, utilisation = 0;
        // Running sums for a least-squares line of deviation (µm) against pair length (m).
        double sl = 0, sd = 0, sll = 0, sld = 0;
        long outside = 0;
        for (long i = 0; i < spheres; ++i) {
          for (long j = i + 1; j < spheres; ++j) {
            const Sphere& a = plate[static_cast<size_t>(i)];
            const Sphere& b = plate[static_cast<size_t>(j)];
            const double nominal = std::hypot(b.x - a.x, b.y - a.y);
            // Deviation in µm: the scale in µm/m times the length in m, plus the check's offset
            // and noise. For example, 1 µm/m over a 400 mm pair gives 0.4 µm before offset and
            // noise.
            const double dev = scale * nominal / 1000 + check_offset + noise(rng);
            // Permitted error in µm grows with length in mm; a 400 mm pair gets 1.5 + 1 = 2.5 µm.
            const double permitted = 1.5 + nominal / 400;
            history::PairResult p;
            p.i = i + 1;
            p.j = j + 1;
            p.nominal_mm = nominal;
            // The deviation is converted from µm to mm before it is added to the nominal length.
            p.measured_mm = nominal + dev / 1000;
            p.deviation_um = dev;
            p.permitted_um = permitted;
            p.within = std::fabs(dev) <= permitted;
            pairs.push_back(p);
            largest = std::max(largest, std::fabs(dev));
            // The worst pair's share of its own permitted error, in percent; 2 µm against 2.5 µm
            // permitted gives 80.
            utilisation = std::max(utilisation, 100 * std::fabs(dev) / permitted);
            outside += !*p.within;
            sum += dev;
            const double l = nominal / 1000;
            sl += l;
            sd += dev;
            sll += l * l;
            sld += l * dev;
          }
        }
        // The pair count is spheres * (spheres - 1) / 2, for example 300 for 25 spheres.
        const double n = static_cast<double>(pairs.size());
        // Ordinary least-squares slope in µm/m and intercept in µm, taken from the sums above.
        const double slope = (n * sld - sl * sd) / (n * sll - sl * sl);
        const double offset = (sd - slope * sl) / n;
        double residuals = 0;
        for (const history::PairResult& p : pairs) {
          const double e = p.deviation_um - (offset + slope * p.nominal_mm / 1000);
          residuals += e * e;
        }
        // sxx is the sum of squared distances of the lengths from their mean. The slope's standard
        // error below is sqrt(residual variance / sxx), with the variance taken over n - 2 degrees
        // of freedom.
        const double sxx = sll - sl * sl / n;
        r.figures.largest_deviation_um = largest;
        r.figures.mean_deviation_um = sum / n;
        r.figures.utilisation_percent = utilisation;
        r.figures.pairs_outside = outside;
        r.figures.pair_count = static_cast<long>(pairs.size());
        r.figures.slope_um_per_m = slope;
        r.figures.slope_offset_um = offset;
        r.figures.slope_standard_error_um_per_m = std::sqrt(residuals / (n - 2) / sxx);
        pair_rows += static_cast<long>(pairs.size());
        // The lambda holds its own copy of the pairs, so the record can stream them after this
        // block ends.
        r.pairs = [pairs](const std::function<void(const history::PairResult&)>& sink) {
          for (const history::PairResult& p : pairs) sink(p);
        };
      }
      try {
        // added counts only the records for which Record returns true.
        added += store->Record(r) ? 1 : 0;
        if (ballmap) {
          // The ballmap record starts as a copy of the platewatch one, keeping its times, machine,
          // plate, folder and outcome. It then takes its own program, inputs and figures. For a
          // failed check it keeps the failure fields and gets no figures.
          history::CheckRecord b = r;
          b.program = "ballmap";
          b.pairs = nullptr;
          b.inputs.clear();
          for (const char* name : {"VAR.txt", "NOM.txt", "MEAS_POS.txt"}) {
            b.inputs.push_back({name, Sha256Hex(tag + "/ballmap/" + name)});
          }
          b.figures = {};
          if (!failed) {
            std::vector<history::SphereResult> rows;
            double largest = 0, form = 0;
            for (long k = 0; k < spheres; ++k) {
              const Sphere& s = plate[static_cast<size_t>(k)];
              history::SphereResult row;
              row.sphere = k + 1;
              row.nominal_x_mm = s.x;
              row.nominal_y_mm = s.y;
              // Deviation in mm: scale in µm/m times the coordinate in m, plus noise in µm,
              // divided by 1000. It therefore grows with distance from sphere 1 at the origin.
              row.dev_x_mm = (scale * s.x / 1000 + noise(rng)) / 1000;
              row.dev_y_mm = (scale * s.y / 1000 + noise(rng)) / 1000;
              row.measured_x_mm = s.x + row.dev_x_mm;
              row.measured_y_mm = s.y + row.dev_y_mm;
              // Form is drawn between 0.4 and 1.2 µm and stored in mm.
              row.form_mm = uniform(0.4, 1.2) / 1000;
              row.radial_deviation_mm = std::hypot(row.dev_x_mm, row.dev_y_mm);
              largest = std::max(largest, row.radial_deviation_mm * 1000);
              form = std::max(form, row.form_mm * 1000);
              rows.push_back(row);
            }
            b.figures.largest_deviation_um = largest;
            b.figures.largest_form_um = form;
            // Scale X and Y scatter about the check's scale with a standard deviation of 0.3 *
            // 0.25 = 0.075 µm/m. Squareness scatters about 2 µrad with 2 * 0.25 = 0.5 µrad.
            b.figures.scale_x_um_per_m = scale + 0.3 * noise(geometry_rng);
            b.figures.scale_y_um_per_m = scale + 0.3 * noise(geometry_rng);
            b.figures.squareness_urad = 2 + 2 * noise(geometry_rng);
            b.figures.scale_x_uncertainty_um_per_m = 0.3;
            b.figures.scale_y_uncertainty_um_per_m = 0.3;
            b.figures.squareness_uncertainty_urad = 1.5;
            b.spheres = [rows](const std::function<void(const history::SphereResult&)>& sink) {
              for (const history::SphereResult& row : rows) sink(row);
            };
          }
          added += store->Record(b) ? 1 : 0;
        }
      } catch (const history::HistoryError& e) {
        std::fprintf(stderr, "make_history: %s\n", e.what());
        return 2;
      }
    }
  }
  // Timed from just after the history was opened, so the time covers generating and recording
  // only.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // pair_rows counts the pairs of every generated report, whether or not Record returned true for
  // it.
  std::printf("%ld checks added, %ld pair rows, %.1f s\n", added, pair_rows, seconds);
  return 0;
}
