/*
 * Builds a synthetic region as a folder of text files, repeatably for a given size, SLA count and
 * seed. Command-line options are checked, then a generator plans areas, schools and airports in
 * memory and writes the files in an order that matters: workplaces are laid out before people are
 * assigned to them. Running totals kept by the generator turn random draws into schools,
 * workplaces and areas. Files go to a temporary folder beside the target, moved into place once
 * complete and removed on failure. Stop signals set a flag that the writer checks when it opens a
 * file or flushes.
 */
#include "tools/synth/synth.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/parameters.h"

namespace synth {
namespace {

// Holds the full product of two 64-bit numbers, which below(), apportion() and the workplace
// capacities need before they divide. __extension__ keeps pedantic builds quiet about the
// non-standard type.
__extension__ typedef unsigned __int128 u128;

// splitmix64: tiny, fast and fully defined, so files never depend on the
// standard library's generators or distributions.
class Rng {
 public:
  // Seeds are 32-bit, so (seed, stream) pairs give distinct states.
  Rng(uint64_t seed, uint64_t stream) : s_(seed << 32 | stream) {}
  // Steps the state by a fixed odd constant and scrambles a copy of it. The state itself is not
  // scrambled, so it passes through all 2^64 values before repeating; the arithmetic relies on
  // unsigned wraparound.
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0, by multiply-shift (bias n / 2^64 is negligible).
  uint64_t below(uint64_t n) {
    // The upper 64 bits of the product are the result: with n = 6, a draw of 2^63, half the range,
    // gives 3.
    return static_cast<uint64_t>((static_cast<u128>(next()) * n) >> 64);
  }
  // Uniform in (0, 1].
  double unit() { return static_cast<double>((next() >> 11) + 1) * 0x1p-53; }
  // Takes one draw whatever ppm is, so chances of 0 and 1,000,000 also advance the stream.
  bool chance_ppm(uint64_t ppm) { return below(1'000'000) < ppm; }

 private:
  uint64_t s_;
};

// Splits `total` into weights.size() parts proportional to the weights, each
// part at least 1 (total must be >= weights.size()).
void apportion(uint64_t total, const std::vector<uint64_t>& weights, std::vector<uint64_t>& out) {
  const uint64_t k = weights.size();
  // Sets aside the one unit that each part is sure to get. This would wrap around if total were
  // below k, hence the std::max around totals that could be too small.
  const uint64_t spare = total - k;
  u128 sum = 0;
  for (uint64_t w : weights) sum += w;
  out.resize(k);
  u128 cum = 0;
  uint64_t prev = 0;
  for (uint64_t i = 0; i < k; ++i) {
    cum += weights[i];
    // Rounding the running total instead of each part makes the parts add up to exactly `total`.
    // With total 10 and weights 1, 2, 1, spare is 7 and upto runs 1, 5, 7, giving parts 2, 5, 3.
    // The weights must not sum to zero.
    const uint64_t upto = static_cast<uint64_t>(static_cast<u128>(spare) * cum / sum);
    out[i] = 1 + upto - prev;
    prev = upto;
  }
}

// Both bounds are inclusive. The old contents of w are overwritten, so one vector can serve
// several calls.
void random_weights(Rng& rng, uint64_t k, uint64_t lo, uint64_t hi, std::vector<uint64_t>& w) {
  w.resize(k);
  for (auto& x : w) x = lo + rng.below(hi - lo + 1);
}

std::string errno_text(int e) { return std::strerror(e); }

// SIGINT, SIGTERM or SIGHUP: noted here, acted on at the next megabyte written;
// the temporary folder is then removed.
volatile std::sig_atomic_t g_stop_signal = 0;
// Does no more than store the number, because very little is allowed inside a signal handler.
extern "C" void note_stop_signal(int sig) { g_stop_signal = sig; }

// Knows just the three signals synth_main() handles; any other number would come out as SIGHUP.
const char* signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Buffered record writer: one large fwrite per megabyte.
class Writer {
 public:
  static constexpr size_t kBuf = 1 << 20;
  // Space that must be free before a record, so that its fields need no checks in between. A
  // 64-bit integer takes at most 20 characters and its separator one, so the five fields of a
  // population row need at most 105 bytes.
  static constexpr size_t kMaxRecord = 256;

  Writer() : buf_(new char[kBuf]) {}
  // Closes a file abandoned by an early return. The buffer is not flushed here, so data that
  // matters must go through close().
  ~Writer() {
    if (f_) std::fclose(f_);
  }
  // A copy would hold the same FILE pointer and close it twice.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool open(const std::string& path, std::string& error) {
    path_ = path;
    if (g_stop_signal) {
      error = std::string("interrupted by ") + signal_name(g_stop_signal);
      return false;
    }
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) {
      error = "cannot write '" + path + "': " + errno_text(errno);
      return false;
    }
    // Switches off stdio's own buffer, since flush() already hands over large blocks. setvbuf()
    // has to come before any other operation on the stream.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    return true;
  }
  // One line of integer fields separated by single spaces.
  template <class... T>
  void record(T... fields) {
    if (len_ + kMaxRecord > kBuf) flush();
    char* p = buf_.get() + len_;
    ((p = std::to_chars(p, p + 24, fields).ptr, *p++ = ' '), ...);
    // Every field leaves a space behind it, and the last of these becomes the newline.
    p[-1] = '\n';
    len_ = p - buf_.get();
  }
  // Copies text of any length in pieces. After the check at least 256 bytes are free, so n is at
  // least 255 or the whole remainder and the loop always moves forward.
  void text(std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
      if (len_ + kMaxRecord > kBuf) flush();
      const size_t n = std::min(s.size() - pos, kBuf - len_ - 1);
      std::memcpy(buf_.get() + len_, s.data() + pos, n);
      len_ += n;
      pos += n;
    }
  }
  // Write errors surface here: record() and text() return nothing, so a caller must check this
  // result before counting the file as written. The first error is the one reported. The final
  // flush also looks at the stop flag, so even a file that fits in the buffer fails after a
  // signal.
  bool close(std::string& error) {
    flush();
    if (f_ && std::fclose(f_) != 0 && !errno_) errno_ = errno;
    f_ = nullptr;
    // EINTR is the mark flush() leaves for a stop signal, and the message then names the signal.
    if (errno_ == EINTR && g_stop_signal) {
      error = std::string("interrupted by ") + signal_name(g_stop_signal);
      return false;
    }
    if (errno_) {
      error = "cannot write '" + path_ + "': " + errno_text(errno_);
      return false;
    }
    return true;
  }

 private:
  // After an error the data is dropped but len_ still returns to zero, so callers can go on adding
  // records without overrunning the buffer.
  void flush() {
    if (g_stop_signal && !errno_) errno_ = EINTR;
    if (len_ && f_ && !errno_) {
      errno = 0;
      // A short write could leave errno at zero, which would pass for success in errno_, so EIO
      // takes its place.
      if (std::fwrite(buf_.get(), 1, len_, f_) != len_) errno_ = errno ? errno : EIO;
    }
    len_ = 0;
  }
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;
  FILE* f_ = nullptr;
  std::string path_;
  int errno_ = 0;
};

// mkdir -p: creates every missing component of `path`.
bool make_dirs(const std::string& path, std::string& error) {
  // Starting at 1 keeps the leading slash of an absolute path from giving an empty prefix: "/a/b"
  // tries "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int e = errno;
    struct stat st;
    // A folder that already exists is fine, and stat() follows links, so a link to a folder counts
    // too. Calling mkdir() first also copes with another process creating the folder in the
    // meantime.
    if (e == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    error = "cannot create directory '" + prefix + "': " + errno_text(e == EEXIST ? ENOTDIR : e);
    return false;
  }
  return true;
}

// Target shares, per mille, used both to plan capacities and to draw people.
constexpr uint64_t kHouseholdCum[8] = {250, 580, 730, 880, 950, 980, 993, 1000};
// The first member is always an adult; the others make up the overall mix of
// about 6/17/14/46/17 percent across the five age groups.
constexpr uint64_t kHeadAgeCum[5] = {0, 0, 150, 750, 1000};
// The shares are the differences: 97, 274, 133, 375 and 121 per mille. Households average about
// 2.64 people, so some 62 % are not first members, and group 0 comes to 0.62 * 97 = 60 per mille,
// the 6 % above.
constexpr uint64_t kMemberAgeCum[5] = {97, 371, 504, 879, 1000};
// Chances per million for age groups 0 to 4. The per-mille totals below are worked out from this
// table and the next, so a change to either must be carried over to them.
constexpr uint64_t kSchoolPpm[5] = {50'000, 900'000, 0, 0, 0};
constexpr uint64_t kWorkPpm[5] = {0, 0, 750'000, 800'000, 100'000};
constexpr uint64_t kPupilsPerMille = 156;     // 0.17*0.90 + 0.06*0.05
constexpr uint64_t kWorkersPerMille = 490;    // 0.14*0.75 + 0.46*0.80 + 0.17*0.10
// Base for staff_ppm, because place_of_work() makes school staff of these two groups only.
constexpr uint64_t kWorkers23PerMille = 473;  // age groups 2 and 3 only
constexpr uint64_t kPupilsPerStaff = 15;
constexpr uint64_t kCommutePercent = 15;
constexpr uint64_t kSchoolAwayPercent = 2;
// Replaces the factor of 500 to 1500 that plan_slas() draws, so a hub attracts about three times
// as many commuters per resident as an average SLA.
constexpr uint64_t kHubJobWeight = 3000;

// Draws an index from a table of cumulative shares. r stays below the last entry, so the search
// ends inside the table. In the household table r = 600 passes 250 and 580 and stops at index 2, a
// household of three. Leading zeros can't be drawn, which is how kHeadAgeCum excludes groups 0 and
// 1.
uint64_t draw_cum(Rng& rng, const uint64_t* cum, int n) {
  const uint64_t r = rng.below(cum[n - 1]);
  int k = 0;
  while (r >= cum[k]) ++k;
  return k;
}

// Shifted discrete Pareto with alpha 2 (sqrt is exactly rounded, unlike pow):
// minimum 2, mean about 22 before zones trim their last workplace.
uint64_t draw_workplace_size(Rng& rng) {
  // unit() is never zero, so d is finite, and it is at least 20, which makes the smallest size 20
  // - 18 = 2. A draw of 0.25 gives d = 40 and a size of 22.
  const double d = 20.0 / std::sqrt(rng.unit());
  // The cap is applied before the conversion, since the smallest draw, 2^-53, puts d near 1.9
  // billion.
  return d >= 5018.0 ? 5000 : static_cast<uint64_t>(d) - 18;
}

// Plan for one area, filled in stages: plan_slas() sets most fields, plan_airports() sets job_cum
// and write_zones_and_workplaces() the workplace range. The begin and end pairs are half-open and
// point into lists that span the whole region.
struct Sla {
  uint64_t id = 0;
  uint64_t residents = 0;
  uint64_t dz_first = 0;  // index of the first zone
  uint64_t dz_count = 0;
  uint64_t wp_begin = 0, wp_end = 0;          // indices into workplace sizes
  uint64_t school_begin = 0, school_end = 0;  // indices into school sizes
  // Chance per million that a worker of age group 2 or 3 has a job at one of this SLA's schools.
  uint64_t staff_ppm = 0;
  uint64_t job_cum = 0;  // cumulative commuter attraction, inclusive
};

// One line of SeedSLAs.dat. The hub comes first in slas, followed by the next SLAs by index.
struct Airport {
  uint64_t passengers;
  std::vector<uint64_t> slas;  // indices
};

// Ids are a base plus a number that counts from 1 over the whole region, so the first zone is
// 100001.
constexpr uint64_t kDzIdBase = 100000;
constexpr uint64_t kCdIdBase = 1000000;
uint64_t sla_id(uint64_t k) { return 10000 + 5 * k; }

// Picks an index in [begin, end) with probability proportional to its size,
// given inclusive prefix sums.
uint64_t pick_weighted(Rng& rng, const std::vector<uint64_t>& cum, uint64_t begin, uint64_t end) {
  // The sums run over the whole region, so what precedes `begin` is taken off to draw within the
  // slice. The slice must not be empty.
  const uint64_t base = begin ? cum[begin - 1] : 0;
  const uint64_t t = base + rng.below(cum[end - 1] - base);
  // The first sum above t gives each entry as many values of t as its size. With sums 3, 10, 12
  // and the slice [1, 3), t runs from 3 to 11, and the seven values 3 to 9 pick index 1.
  return std::upper_bound(cum.begin() + begin, cum.begin() + end, t) - cum.begin();
}

std::string join(const std::string& dir, const char* name) { return dir + "/" + name; }

bool write_text_file(const std::string& path, std::string_view text, std::string& error) {
  Writer w;
  if (!w.open(path, error)) return false;
  w.text(text);
  return w.close(error);
}

// A copy of a default parameter file with some values changed, under a comment
// that says what the scenario is; the reader ignores the comment lines.
std::string scenario_file(std::string_view about, std::string_view defaults,
                          std::initializer_list<std::pair<std::string_view, std::string>> changes) {
  std::string out(about);
  size_t start = 0;
  while (start < defaults.size()) {
    // Every line of `defaults`, the last included, needs its newline, because the next start is
    // computed from it.
    const size_t end = defaults.find('\n', start);
    std::string_view line = defaults.substr(start, end - start);
    start = end + 1;
    // A key that occurs in no line has no effect and raises no error, so a key renamed in the
    // defaults has to be renamed in the callers too.
    for (const auto& [key, value] : changes) {
      // The colon must follow at once, so a key doesn't match a longer one that begins with it.
      if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
        out += std::string(key) + ": " + value + "  # scenario (default " +
               std::string(line.substr(key.size() + 2)) + ")\n";
        // Emptying the line marks it as replaced, so it isn't copied again below. The same test
        // drops blank lines of the defaults.
        line = {};
        break;
      }
    }
    if (!line.empty()) out += std::string(line) + "\n";
  }
  return out;
}

// A copy of a default parameter file in which every key is preceded by a note
// (comment lines) and some values are changed; a value kept says so.
struct Annotated {
  std::string_view key;
  std::string value;  // empty: the default is kept
  // Whole comment lines with their own '#' and newline, as the text is inserted unchanged.
  std::string_view note;
};

// The result follows the order of the defaults, not of `keys`. A default key missing from `keys`
// is copied without a note.
std::string annotated_file(std::string_view about, std::string_view defaults,
                           std::initializer_list<Annotated> keys) {
  std::string out(about);
  size_t start = 0;
  while (start < defaults.size()) {
    const size_t end = defaults.find('\n', start);
    std::string line(defaults.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;  // the defaults' heading
    for (const Annotated& k : keys) {
      // Checking for the colon keeps "Detection" from also matching the "Detection_asymp" line.
      if (line.size() > k.key.size() && line.compare(0, k.key.size(), k.key) == 0 &&
          line[k.key.size()] == ':') {
        out += "\n";
        out += k.note;
        if (!k.value.empty()) {
          line = std::string(k.key) + ": " + k.value + "  # preset (default " +
                 line.substr(k.key.size() + 2) + ")";
        }
        break;
      }
    }
    out += line + "\n";
  }
  return out;
}

// Good for a single run(), since the running totals start at zero and are only added to. Each
// random stage opens its own stream, 1 to 5, from the same seed, so a change in how many draws one
// stage makes leaves the random numbers of the others alone.
class Generator {
 public:
  Generator(const SynthOptions& o, const std::string& dir)
      : n_(o.agents), k_(o.slas ? o.slas : auto_slas(o.agents)), seed_(o.seed), dir_(dir) {}

  // The order is fixed by the data: plan_airports() needs the weights from plan_slas(), the
  // workplaces need the job totals, and the population needs the workplaces. The first failure
  // ends the chain, leaving the caller to remove what was written; `stats` is set on success only.
  bool run(std::string& error, SynthStats& stats) {
    plan_slas();
    plan_airports();
    if (!write_slas(error) || !write_zones_and_workplaces(error) || !write_schools(error) ||
        !write_airports(error) || !write_seeds(error) || !write_population(error)) {
      return false;
    }
    stats_.agents = n_;
    stats_.slas = k_;
    stats_.dzs = dz_total_;
    stats_.workplaces = wp_cum_.size();
    stats_.schools = school_cum_.size();
    stats = stats_;
    return true;
  }

 private:
  void plan_slas() {
    Rng rng(seed_, 1);
    std::vector<uint64_t> w, sizes, school_sizes;
    random_weights(rng, k_, 500, 1500, w);
    apportion(n_, w, sizes);
    slas_.resize(k_);
    for (uint64_t s = 0; s < k_; ++s) {
      Sla& a = slas_[s];
      a.id = sla_id(s);
      a.residents = sizes[s];
      a.dz_first = dz_total_;
      // Rounds to about 2000 residents a zone, with at least one zone: 2,999 residents give 1 and
      // 3,000 give 2.
      a.dz_count = std::max<uint64_t>(1, (a.residents + 1000) / 2000);
      dz_total_ += a.dz_count;

      const uint64_t pupils = a.residents * kPupilsPerMille / 1000;
      const uint64_t n_schools = std::max<uint64_t>(1, (pupils + 200) / 400);
      random_weights(rng, n_schools, 600, 1400, w);
      // A tiny SLA may have no pupils but still has a school; raising the total to n_schools meets
      // the minimum of apportion() and gives that school a size of 1.
      apportion(std::max(pupils, n_schools), w, school_sizes);
      a.school_begin = school_cum_.size();
      // The total carries on from one SLA to the next, so an index here identifies a school in the
      // whole region.
      for (uint64_t x : school_sizes) school_cum_.push_back(school_total_ += x);
      a.school_end = school_cum_.size();

      const uint64_t staff = (pupils + kPupilsPerStaff / 2) / kPupilsPerStaff;
      // At least 1, because one or two residents would round down to zero and be divided by below.
      const uint64_t workers23 = std::max<uint64_t>(1, a.residents * kWorkers23PerMille / 1000);
      // With 8,000 residents there are 1,248 pupils and 83 staff against 3,784 workers in groups 2
      // and 3, which gives 21,934.
      a.staff_ppm = std::min<uint64_t>(1'000'000, staff * 1'000'000 / workers23);
      const uint64_t workers = a.residents * kWorkersPerMille / 1000;
      // School staff need no workplace, so they are taken off; the comparison keeps the unsigned
      // subtraction from wrapping.
      workers_.push_back(workers > staff ? workers - staff : 0);
      job_weight_.push_back(a.residents * (500 + rng.below(1001)));
    }
  }

  void plan_airports() {
    Rng rng(seed_, 2);
    const uint64_t count = k_ >= 40 ? 5 : k_ >= 10 ? 4 : std::min<uint64_t>(k_, 3);
    // count is at least 1 and at most k_, so the catchment is never empty. 13 SLAs give 4 airports
    // with 3 SLAs each.
    const uint64_t catchment = std::min<uint64_t>(3, k_ / count);
    const uint64_t offset = rng.below(k_);
    const std::vector<uint64_t> share = {40, 25, 15, 12, 8};
    std::vector<uint64_t> passengers;
    // apportion() scales by the sum of its weights, so the first `count` shares are enough: three
    // airports split 40 : 25 : 15. The std::max gives each airport a passenger when n_ / 4 is
    // smaller than count.
    apportion(std::max(count, n_ / 4), std::vector<uint64_t>(share.begin(), share.begin() + count),
              passengers);
    for (uint64_t a = 0; a < count; ++a) {
      Airport ap{passengers[a], {}};
      // Spreads the hubs evenly over the ring of SLAs, at least k_ / count apart, so catchments
      // don't overlap. Ten SLAs with four airports and offset 0 have hubs 0, 2, 5 and 7.
      const uint64_t hub = (a * k_ / count + offset) % k_;
      for (uint64_t c = 0; c < catchment; ++c) ap.slas.push_back((hub + c) % k_);
      // Urban centres attract commuters.
      job_weight_[hub] = slas_[hub].residents * kHubJobWeight;
      airports_.push_back(std::move(ap));
    }
    uint64_t cum = 0;
    // Has to follow the loop that replaces the hubs' weights. No weight is zero, so the totals
    // rise strictly, as the binary search in place_of_work() needs.
    for (uint64_t s = 0; s < k_; ++s) slas_[s].job_cum = cum += job_weight_[s];
  }

  bool write_slas(std::string& error) {
    Writer sla, dz;
    if (!sla.open(join(dir_, "SLA.dat"), error) || !dz.open(join(dir_, "DZinSLA.dat"), error)) {
      return false;
    }
    for (const Sla& a : slas_) {
      sla.record(a.id, a.residents);
      for (uint64_t z = 0; z < a.dz_count; ++z) {
        dz.record(a.id, kDzIdBase + 1 + a.dz_first + z);
      }
    }
    return sla.close(error) && dz.close(error);
  }

  // Workplace capacity of an SLA matches its own non-commuting workers plus
  // its share of all commuters, so few workplaces stay empty.
  bool write_zones_and_workplaces(std::string& error) {
    Rng rng(seed_, 3);
    Writer wg;
    if (!wg.open(join(dir_, "WG.dat"), error)) return false;
    uint64_t all_workers = 0;
    for (uint64_t w : workers_) all_workers += w;
    const u128 jobs = slas_.empty() ? 1 : slas_.back().job_cum;
    std::vector<uint64_t> w, caps;
    uint64_t total = 0;
    for (uint64_t s = 0; s < k_; ++s) {
      Sla& a = slas_[s];
      // Puts 85 % of the SLA's own workers and its part of the commuting 15 % over one
      // denominator, so rounding happens once. With 1,000 own workers, 10,000 in all and a fifth
      // of the job weight, the result is 850 + 300 = 1,150. jobs is 128 bits wide, which keeps the
      // products from overflowing.
      const uint64_t capacity = static_cast<uint64_t>(
          ((100 - kCommutePercent) * workers_[s] * jobs +
           static_cast<u128>(kCommutePercent) * all_workers * job_weight_[s]) /
          (100 * jobs));
      random_weights(rng, a.dz_count, 500, 1500, w);
      // Each zone gets a capacity of at least 1 and so a workplace, which means pick_weighted()
      // never meets an SLA with an empty range.
      apportion(std::max(capacity, a.dz_count), w, caps);
      a.wp_begin = wp_cum_.size();
      for (uint64_t z = 0; z < a.dz_count; ++z) {
        const uint64_t first = wp_cum_.size() + 1;
        // Fills the zone with drawn sizes and cuts the last to what is left: a capacity of 30 with
        // draws of 22 and 12 gives workplaces of 22 and 8.
        for (uint64_t left = caps[z]; left > 0;) {
          const uint64_t size = std::min(draw_workplace_size(rng), left);
          wp_cum_.push_back(total += size);
          left -= size;
        }
        // Workplaces are numbered from 1 without gaps over the region, so the first number and a
        // count describe a zone.
        wg.record(kDzIdBase + 1 + a.dz_first + z, first, wp_cum_.size() + 1 - first);
      }
      a.wp_end = wp_cum_.size();
    }
    return wg.close(error);
  }

  bool write_schools(std::string& error) {
    Writer w;
    if (!w.open(join(dir_, "SCHOOLinDZ.dat"), error)) return false;
    for (const Sla& a : slas_) {
      for (uint64_t i = a.school_begin; i < a.school_end; ++i) {
        const uint64_t size = school_cum_[i] - (i ? school_cum_[i - 1] : 0);
        // Deals the schools out to the SLA's zones in turn: of three schools in two zones, the
        // first and third share a zone.
        const uint64_t zone = a.dz_first + (i - a.school_begin) % a.dz_count;
        w.record(i + 1, kDzIdBase + 1 + zone, size);
      }
    }
    return w.close(error);
  }

  bool write_airports(std::string& error) {
    Writer w;
    if (!w.open(join(dir_, "SeedSLAs.dat"), error)) return false;
    for (const Airport& ap : airports_) {
      // The number of SLAs varies with the catchment, while record() takes a number of fields
      // fixed at compile time.
      std::string line = std::to_string(ap.passengers);
      for (uint64_t s : ap.slas) line += ' ' + std::to_string(slas_[s].id);
      w.text(line + '\n');
    }
    return w.close(error);
  }

  bool write_seeds(std::string& error) {
    Rng rng(seed_, 4);
    Writer w;
    if (!w.open(join(dir_, "loaded_seed.dat"), error)) return false;
    for (int i = 0; i < 1000; ++i) {
      w.record(1 + rng.below(2147483645));
    }
    if (!w.close(error)) return false;
    const struct {
      const char* folder;
      const char* file;
      std::string text;
    } params[] = {
        {"Parameter_input", "Parameter_input.dat",
         default_parameter_file_text(ParameterSource::General)},
        {"Pharm_intervention_input", "pharm_intervention_input.dat",
         default_parameter_file_text(ParameterSource::Pharmaceutical)},
        {"SD_intervention_input", "SD_intervention_input.dat",
         default_parameter_file_text(ParameterSource::Intervention)},
    };
    // write_scenarios() writes into these folders without creating them, so it must run after this
    // loop.
    for (const auto& p : params) {
      const std::string folder = join(dir_, p.folder);
      if (!make_dirs(folder, error) || !write_text_file(join(folder, p.file), p.text, error)) {
        return false;
      }
    }
    return write_scenarios(error);
  }

  // A natural history like pandemic influenza's, every value with its source or
  // said to be a choice.
  static std::string influenza_file() {
    return annotated_file(
        "# Preset: a pandemic-influenza-like natural history. Use with -P influenza.dat and\n"
        "# calibrate the transmission (-t) to the epidemic wanted (epiregion-calibrate, see\n"
        "# docs/guide.md). The generation interval is then about 3 days: the infectiousness\n"
        "# these values give is 2.6 days after infection on average, and on the 100,000-agent\n"
        "# sample region incubation mu 0.405 (a median of 1.5 days) with the recovery and child\n"
        "# symptomatic fraction below gave a measured 2.8 days. The serial interval in\n"
        "# households with pandemic H1N1 in the United States, 2009, was 2.6 days (95 % CI\n"
        "# 2.2-3.1; Cauchemez S, Donnelly CA, Reed C, et al. Household transmission of 2009\n"
        "# pandemic influenza A (H1N1) virus in the United States. N Engl J Med\n"
        "# 2009;361:2619-27).\n",
        default_parameter_file_text(ParameterSource::General),
        {{"incubation_period_mu", "0.336",
          "# Incubation: lognormal with a median of 1.4 days (mu = ln 1.4) for influenza A,\n"
          "# Lessler J, Reich NG, Brookmeyer R, Perl TM, Nelson KE, Cummings DAT. Incubation\n"
          "# periods of acute respiratory viral infections: a systematic review. Lancet Infect\n"
          "# Dis 2009;9:291-300.\n"},
         {"incubation_period_sig", "0.412",
          "# Its dispersion of 1.51 (sigma = ln 1.51), from the same review (Lessler et al.\n"
          "# 2009, Lancet Infect Dis).\n"},
         {"recovery_period_hi", "5",
          "# Recovery 3 to 5 days after the end of incubation: a choice, so that infection\n"
          "# lasts about 4.5 to 6.5 days, near the mean duration of viral shedding of 4.8 days\n"
          "# after inoculation in volunteer challenge studies (Carrat F, Vergu E, Ferguson NM,\n"
          "# et al. Time lines of infection and disease in human influenza: a review of\n"
          "# volunteer challenge studies. Am J Epidemiol 2008;167:775-85).\n"},
         {"recovery_period_low", "3", "# The lower bound of that choice.\n"},
         {"latent_period", "",
          "# A choice: infectious from infection on (the default), the incubation being\n"
          "# short.\n"},
         {"adult_symptomatic_fraction", "0.67",
          "# Two thirds of infections symptomatic: 66.9 % of infected volunteers had symptoms\n"
          "# in the challenge studies reviewed by Carrat et al. 2008 (Am J Epidemiol).\n"},
         {"child_symptomatic_fraction", "0.67",
          "# A choice: as for adults, whom the challenge studies enrolled.\n"},
         {"asymptomatic_infectivity", "",
          "# A choice: the default; no measurement of it is used here.\n"},
         {"Detection", "0.005",
          "# A choice derived from a source: about 1 infection in 79 detected, the ratio of\n"
          "# estimated to reported cases of pandemic H1N1 in the United States, April-July\n"
          "# 2009 (Reed C, Angulo FJ, Swerdlow DL, et al. Estimates of the prevalence of\n"
          "# pandemic (H1N1) 2009, United States, April-July 2009. Emerg Infect Dis\n"
          "# 2009;15:2004-7): over about 4 days ill, 0.005 a day detects 1 - 0.995^4 = 2 % of\n"
          "# the ill, 1.3 % of infections with two thirds symptomatic.\n"},
         {"Detection_asymp", "0",
          "# A choice: infections without symptoms are not tested for.\n"}});
  }

  // Named scenarios beside the defaults, chosen with -q and -V. The defaults
  // vaccinate most of the region before the epidemic, so each of these starts
  // from an unvaccinated population and switches one measure on.
  bool write_scenarios(std::string& error) {
    const std::string off = "0";
    // About 2 % of the region a week, at least one dose a week.
    const std::string weekly = std::to_string(std::max<uint64_t>(1, n_ / 50));
    const struct {
      const char* folder;
      const char* file;
      std::string text;
    } files[] = {
        {"SD_intervention_input", "unmitigated.dat",
         scenario_file(
             "# Scenario: unmitigated. No social distancing, school closure, case isolation or\n"
             "# home quarantine. Use with -q unmitigated.dat -V no_vaccination.dat as the\n"
             "# baseline the other scenarios are compared with.\n",
             default_parameter_file_text(ParameterSource::Intervention), {{"SD_intervention", off}})},
        {"SD_intervention_input", "case_isolation.dat",
         scenario_file(
             "# Scenario: case isolation with home quarantine. Ill or detected agents who comply\n"
             "# (70 %) are isolated, and complying members of their households stay in home\n"
             "# quarantine for 14 days; no social distancing or school closure. Use with\n"
             "# -q case_isolation.dat.\n",
             default_parameter_file_text(ParameterSource::Intervention),
             {{"SD_intervention", off}, {"CI_intervention", "1"}, {"HQ_intervention", "1"}})},
        {"SD_intervention_input", "school_closure.dat",
         scenario_file(
             "# Scenario: school closure. Schools close for 28 days once 100 cases have been\n"
             "# detected; pupils and teachers stay at home and a quarter of the parents with\n"
             "# them. No social distancing. Use with -q school_closure.dat.\n",
             default_parameter_file_text(ParameterSource::Intervention),
             {{"SD_intervention", off},
              {"School_closure", "1"},
              {"n_detected_SC_trigger", "100"},
              {"duration_SC", "28"}})},
        {"Parameter_input", "influenza.dat", influenza_file()},
        {"Pharm_intervention_input", "no_vaccination.dat",
         scenario_file(
             "# Scenario: no vaccination and no antivirals. Use with -V no_vaccination.dat.\n",
             default_parameter_file_text(ParameterSource::Pharmaceutical),
             {{"Pharm_intervention", off}})},
        {"Pharm_intervention_input", "vaccination.dat",
         scenario_file(
             "# Scenario: vaccination during the epidemic. Nobody is vaccinated beforehand; from\n"
             "# day 1 about 2 % of the region a week receives the priority vaccine, chosen by the\n"
             "# age probabilities below. Use with -V vaccination.dat (and -q unmitigated.dat).\n",
             default_parameter_file_text(ParameterSource::Pharmaceutical),
             {{"n_vac_pre_epidemic_1", off},
              {"n_vac_per_week_1", weekly},
              {"n_vac_pre_epidemic_2", off}})},
    };
    for (const auto& f : files) {
      if (!write_text_file(join(join(dir_, f.folder), f.file), f.text, error)) return false;
    }
    return true;
  }

  // Returns a negative number for a school, a positive one for a workplace and 0 for neither. Both
  // are index plus one, which keeps index 0 apart from "none". How many draws are made, and in
  // which order, affects everyone generated later, so reordering the tests changes the output even
  // at equal odds.
  int64_t place_of_work(Rng& rng, uint64_t s, uint64_t age) {
    if (kSchoolPpm[age] && rng.chance_ppm(kSchoolPpm[age])) {
      uint64_t t = s;
      if (k_ > 1 && rng.below(100) < kSchoolAwayPercent) t = (s + 1) % k_;
      ++stats_.pupils;
      return -static_cast<int64_t>(
          pick_weighted(rng, school_cum_, slas_[t].school_begin, slas_[t].school_end) + 1);
    }
    if (!kWorkPpm[age] || !rng.chance_ppm(kWorkPpm[age])) return 0;
    const Sla& own = slas_[s];
    // Groups 0 and 1 have already returned, as their chance of work is zero, so this selects
    // groups 2 and 3, the ones staff_ppm was computed for.
    if (age <= 3 && rng.chance_ppm(own.staff_ppm)) {
      ++stats_.staff;
      return -static_cast<int64_t>(
          pick_weighted(rng, school_cum_, own.school_begin, own.school_end) + 1);
    }
    const Sla* at = &own;
    if (rng.below(100) < kCommutePercent) {
      // The SLA is drawn by job weight from the whole region, the person's own included, so some
      // commuters end up at home after all.
      const uint64_t t = rng.below(slas_.back().job_cum);
      at = &*std::upper_bound(slas_.begin(), slas_.end(), t,
                              [](uint64_t v, const Sla& a) { return v < a.job_cum; });
    }
    ++stats_.workers;
    return static_cast<int64_t>(pick_weighted(rng, wp_cum_, at->wp_begin, at->wp_end) + 1);
  }

  // Streams people SLA by SLA; census districts are closed once they reach
  // their planned size, and clusters never straddle two districts.
  bool write_population(std::string& error) {
    Rng rng(seed_, 5);
    Writer pop, cdf;
    if (!pop.open(join(dir_, "population.dat"), error) ||
        !cdf.open(join(dir_, "CDinSLA.dat"), error)) {
      return false;
    }
    std::vector<uint64_t> w, cd_sizes;
    // Not reset between SLAs, so ids are unique in the region and the final values are the counts
    // reported.
    uint64_t household = 0, cluster = 0, cd = 0;
    for (uint64_t s = 0; s < k_; ++s) {
      const Sla& a = slas_[s];
      const uint64_t n_cds = std::max<uint64_t>(1, (a.residents + 200) / 400);
      random_weights(rng, n_cds, 800, 1200, w);
      apportion(a.residents, w, cd_sizes);
      uint64_t cd_index = 0, cd_end = cd_sizes[0], placed = 0, cluster_left = 0;
      // Clearing cluster_left makes the next household start a new cluster and cuts short one
      // still open in the previous district.
      auto open_cd = [&] {
        ++cd;
        cdf.record(kCdIdBase + cd, a.id);
        cluster_left = 0;
      };
      open_cd();
      while (placed < a.residents) {
        // Tested between households, so none is split. The last one may take a district up to 7
        // people over its plan, which the next makes up for because cd_end is a running total. The
        // last district takes all who remain.
        if (placed >= cd_end && cd_index + 1 < n_cds) {
          cd_end += cd_sizes[++cd_index];
          open_cd();
        }
        if (cluster_left == 0) {
          ++cluster;
          cluster_left = 2 + rng.below(5);
        }
        --cluster_left;
        ++household;
        // The index drawn plus one is the household size, cut so that the SLA ends with exactly
        // its planned residents.
        const uint64_t size = std::min(draw_cum(rng, kHouseholdCum, 8) + 1, a.residents - placed);
        for (uint64_t m = 0; m < size; ++m) {
          const uint64_t age = draw_cum(rng, m == 0 ? kHeadAgeCum : kMemberAgeCum, 5);
          const int64_t pow = place_of_work(rng, s, age);
          pop.record(age, household, cluster, pow, kCdIdBase + cd);
        }
        placed += size;
      }
    }
    stats_.households = household;
    stats_.clusters = cluster;
    stats_.cds = cd;
    return pop.close(error) && cdf.close(error);
  }

  const uint64_t n_;
  const uint64_t k_;
  const uint64_t seed_;
  const std::string dir_;
  std::vector<Sla> slas_;
  std::vector<Airport> airports_;
  // Indexed like slas_: workers who are not school staff, and the pull on commuters.
  std::vector<uint64_t> workers_, job_weight_;
  // Inclusive running totals of sizes. Entry i belongs to number i + 1, and its size is the
  // difference from the entry before.
  std::vector<uint64_t> wp_cum_, school_cum_;
  uint64_t dz_total_ = 0, school_total_ = 0;
  SynthStats stats_;
};

// Accepts decimal digits and nothing else: the first test turns down an empty string, a sign or a
// space, from_chars() reports overflow, and p == end rules out "10k". `value` may have changed
// even when the result is false.
bool parse_number(const char* s, uint64_t max, uint64_t& value) {
  const char* end = s + std::strlen(s);
  if (s == end || *s < '0' || *s > '9') return false;
  auto [p, ec] = std::from_chars(s, end, value);
  return ec == std::errc() && p == end && value <= max;
}

constexpr const char* kUsage =
    "Usage: epiregion-synth [-n|--agents N] [-s|--slas K] [-r|--seed S] [-f|--force] -o|--out DIR\n"
    "Writes a synthetic region of N agents (default 100000) into DIR.\n"
    "  -n, --agents N  number of agents, 1 to 100000000 (default 100000)\n"
    "  -s, --slas K    number of SLAs, at most N (default 0: one per about 8000 agents)\n"
    "  -r, --seed S    generator seed, 0 to 4294967295 (default 1)\n"
    "  -o, --out DIR   output directory, created if missing\n"
    "  -f, --force     replace DIR when it already holds files\n"
    "  -h, --help      show this help\n";

}  // namespace

namespace {

// Errors are ignored, because this runs after another failure whose message should stand, or once
// the new region is in place.
void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The target may be missing or an empty folder; a folder holding anything (a
// region whose parameter files a user edited) is replaced only when forced.
bool check_target(const std::string& dir, bool force, bool& replace, std::string& error) {
  struct stat st;
  // lstat() looks at a link itself, so a link to a folder is refused as not being a directory.
  // write_region() strips trailing slashes first; with one, the call would follow the link.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot write '" + dir + "': " + errno_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "cannot write '" + dir + "': " + errno_text(ENOTDIR);
    return false;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    error = "cannot read '" + dir + "': " + errno_text(errno);
    return false;
  }
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  }
  ::closedir(d);
  if (!empty && !force) {
    error = "'" + dir + "' already holds files; give --force to replace it";
    return false;
  }
  // Stays false for an empty folder, since rename() can put a directory over an empty one.
  replace = !empty;
  return true;
}

// Puts the finished region at dir: a plain rename, or for a region being
// replaced an exchange of the two folders, after which the old one is removed.
bool move_into_place(const std::string& tmp, const std::string& dir, bool replace,
                     std::string& error) {
  if (!replace) {
    // Fails if files have appeared in dir since check_target(), so they are not overwritten.
    if (::rename(tmp.c_str(), dir.c_str()) == 0) return true;
  } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange tmp names the old region. The swap is a single step, so dir is never
    // missing or half filled.
    remove_tree(tmp);
    return true;
  }
  error = "cannot move the new region into '" + dir + "': " + errno_text(errno);
  return false;
}

}  // namespace

// Rounds to the nearest 8000 agents: 100,000 give 104,000 / 8,000 = 13. Below 4,000 the division
// gives 0 and the std::max makes it 1.
uint32_t auto_slas(uint64_t agents) {
  return static_cast<uint32_t>(std::max<uint64_t>(1, (agents + 4000) / 8000));
}

// Returns 0, or 1 with `error` set. `stats` may be null and is filled on success only. A region
// already at the target stays as it is until the finished one is exchanged for it.
int write_region(const SynthOptions& options, std::string& error, SynthStats* stats) {
  if (options.agents == 0 || options.agents > kMaxAgents) {
    error = "number of agents must be between 1 and " + std::to_string(kMaxAgents);
    return 1;
  }
  if (options.slas > options.agents) {
    error = "number of SLAs (" + std::to_string(options.slas) + ") exceeds number of agents (" +
            std::to_string(options.agents) + ")";
    return 1;
  }
  std::string dir = options.out;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) {
    error = "missing output directory (-o DIR)";
    return 1;
  }
  if (dir == "/") {
    error = "cannot write a region in place of '/'";
    return 1;
  }
  const size_t slash = dir.rfind('/');
  // "region" has the parent ".", "/region" has "/" and "a/b" has "a".
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : dir.substr(0, slash);
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (parent != "." && parent != "/" && !make_dirs(parent, error)) return 1;
  bool replace = false;
  if (!check_target(dir, options.force, replace, error)) return 1;

  // rename() can't cross filesystems, hence a folder beside the target instead of one in the
  // system's temporary directory. For the parent "/" an empty string avoids a double slash, as
  // join() adds its own.
  std::string tmp = join(parent == "/" ? "" : parent, ("." + base + ".synth-XXXXXX").c_str());
  if (::mkdtemp(tmp.data()) == nullptr) {
    error = "cannot create a temporary folder beside '" + dir + "': " + errno_text(errno);
    return 1;
  }
  // umask() can be read only by setting it, so the old mask is put back at once. mkdtemp() makes a
  // folder private to its owner; under a mask of 022 it becomes 0755, as mkdir() would have made
  // it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(tmp.c_str(), 0777 & ~mask);
  SynthStats local;
  Generator g(options, tmp);
  const bool written = g.run(error, local);
  if (!written) {
    remove_tree(tmp);
    // Name the file as the user will look for it, not in the temporary folder.
    for (size_t at; (at = error.find(tmp)) != std::string::npos;)
      error.replace(at, tmp.size(), dir);
    return 1;
  }
  if (!move_into_place(tmp, dir, replace, error)) {
    remove_tree(tmp);
    return 1;
  }
  if (stats) *stats = local;
  return 0;
}

int synth_main(int argc, char** argv) {
  static const option kLong[] = {{"agents", required_argument, nullptr, 'n'},
                                 {"slas", required_argument, nullptr, 's'},
                                 {"seed", required_argument, nullptr, 'r'},
                                 {"out", required_argument, nullptr, 'o'},
                                 {"force", no_argument, nullptr, 'f'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "epiregion-synth: %s\n", message.c_str());
    return 1;
  };
  SynthOptions o;
  bool have_out = false;
  optind = 0;  // full re-initialisation, so the parser can run more than once
  opterr = 0;
  uint64_t v = 0;
  // The leading '+' stops parsing at the first argument that is not an option, and the ':' after
  // it has a missing value reported as ':' instead of '?'.
  for (int c; (c = getopt_long(argc, argv, "+:n:s:r:o:fh", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'n':
        if (!parse_number(optarg, kMaxAgents, v) || v == 0) {
          return fail("invalid number of agents '" + std::string(optarg) + "' (expected 1 to " +
                      std::to_string(kMaxAgents) + ")");
        }
        o.agents = v;
        break;
      case 's':
        // 0 is allowed and leaves the number to auto_slas(). The comparison with the number of
        // agents is left to write_region(), because -n may come after -s.
        if (!parse_number(optarg, kMaxAgents, v)) {
          return fail("invalid number of SLAs '" + std::string(optarg) + "' (expected 0 to " +
                      std::to_string(kMaxAgents) + ")");
        }
        o.slas = static_cast<uint32_t>(v);
        break;
      case 'r':
        if (!parse_number(optarg, UINT32_MAX, v)) {
          return fail("invalid seed '" + std::string(optarg) + "' (expected 0 to 4294967295)");
        }
        o.seed = static_cast<uint32_t>(v);
        break;
      case 'o':
        o.out = optarg;
        have_out = true;
        break;
      case 'f':
        o.force = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case ':':
        return fail("option '" + std::string(argv[optind - 1]) + "' requires an argument");
      default: {
        // optopt is also set for a long option given an unwanted argument.
        const std::string arg = argv[optind - 1];
        // optopt is 0 for an unknown long option, so this case is a single letter, reported alone
        // because it may stand in a group such as -fx.
        if (optopt && arg.rfind("--", 0) != 0) {
          return fail(std::string("invalid option '-") + static_cast<char>(optopt) + "'");
        }
        return fail("invalid option '" + arg + "'");
      }
    }
  }
  if (optind < argc) return fail("unexpected argument '" + std::string(argv[optind]) + "'");
  if (!have_out || o.out.empty()) return fail("missing output directory (-o DIR)");

  // Past a file-size limit a write then fails with EFBIG and is reported,
  // instead of the signal ending the process with a half-written region.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa {}, old {};
    sa.sa_handler = note_stop_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes interrupted system calls, so a signal takes effect at the writer's own
    // checks.
    sa.sa_flags = SA_RESTART;
    // A signal ignored at start (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
  std::string error;
  SynthStats st;
  if (write_region(o, error, &st) != 0) {
    fail(error + (g_stop_signal ? "; nothing written to '" + o.out + "'" : ""));
    // Follows the shell convention of 128 plus the signal number: SIGINT, number 2, gives 130.
    return g_stop_signal ? 128 + g_stop_signal : 1;
  }
  std::printf(
      "epiregion-synth: wrote %llu agents, %llu households, %llu SLAs, %llu workplaces, %llu "
      "schools to %s\n",
      static_cast<unsigned long long>(st.agents), static_cast<unsigned long long>(st.households),
      static_cast<unsigned long long>(st.slas), static_cast<unsigned long long>(st.workplaces),
      static_cast<unsigned long long>(st.schools), o.out.c_str());
  return 0;
}

}  // namespace synth
