// epiregion._core: a region read once in the host process, and executions of
// the simulator on it with the command line's own options and outputs. The
// Python package around it (epiregion/__init__.py) builds the options, the
// parameter files and the results folder, and reads the results.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/interrupts.h"
#include "base/out_file.h"
#include "base/parameters.h"
#include "driver/run_record.h"
#include "driver/settings.h"
#include "driver/simulation.h"

namespace py = pybind11;

namespace {

// The simulator keeps its warnings, run record, signal and output-failure
// marks process-wide: one execution (or reading) at a time.
std::mutex g_one_at_a_time;

// What a refused input or request raises, with its one line.
PyObject* g_refused = nullptr;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The host's signal handlers, given back when the execution ends.
class HostSignals {
 public:
  HostSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  ~HostSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

 private:
  struct sigaction saved_[std::size(kSignals)]{};
};

// The process-wide state an execution leaves, cleared before and after it.
void clear_process_state() {
  clear_warnings();
  set_warnings_fatal(false);
  run_record::reset();
  forget_output_failures();
  interrupts::forget();
  interrupts::on_stop({});
}

struct Outcome {
  int status = 0;
  int signal = 0;       // the signal that stopped the runs, or 0
  std::string refusal;  // the one line of a refusal, or ""
  std::vector<std::string> warnings;
  std::string log;  // what the binary prints on standard output
};

class Region {
 public:
  explicit Region(const std::string& path) : path_(path) {
    std::string refusal;
    {
      py::gil_scoped_release free;
      const std::lock_guard<std::mutex> hold(g_one_at_a_time);
      clear_process_state();
      std::ostringstream log;
      std::streambuf* saved = std::cout.rdbuf(log.rdbuf());
      try {
        const FatalThrowsHere refusals_come_here;
        read_region(region_, path);
      } catch (const Refusal& r) {
        refusal = r.line;
      } catch (const std::bad_alloc&) {
        refusal = "Out of memory: the region does not fit in this machine's memory.";
      }
      std::cout.rdbuf(saved);
      clear_process_state();
    }
    if (!refusal.empty()) {
      PyErr_SetString(g_refused, refusal.c_str());
      throw py::error_already_set();
    }
  }

  Outcome execute(const std::vector<std::string>& args) {
    Outcome out;
    py::gil_scoped_release free;
    const std::lock_guard<std::mutex> hold(g_one_at_a_time);
    clear_process_state();
    std::vector<std::string> words{"epiregion"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::ostringstream log;
    std::streambuf* saved = std::cout.rdbuf(log.rdbuf());
    {
      const HostSignals host;
      interrupts::stop_by_throwing(true);
      try {
        const FatalThrowsHere refusals_come_here;
        out.status = run_program(static_cast<int>(words.size()), argv.data(), &region_);
      } catch (const Refusal& r) {
        out.refusal = r.line;
        out.status = 1;
      } catch (const interrupts::Stopped& s) {
        out.signal = s.sig;
        out.status = 128 + s.sig;
      } catch (const std::bad_alloc&) {
        out.refusal = "Out of memory: the region and its runs do not fit in this machine's memory.";
        out.status = 1;
      } catch (const std::exception& e) {
        out.refusal = std::string("Internal error: ") + e.what();
        out.status = 1;
      }
      interrupts::stop_by_throwing(false);
    }
    std::cout.flush();
    std::cout.rdbuf(saved);
    out.log = log.str();
    out.warnings = warnings_so_far();
    clear_process_state();
    return out;
  }

  const std::string& path() const { return path_; }
  size_t agents() const { return region_.agents.size(); }
  size_t slas() const { return region_.groups.statistical_local_areas.size(); }
  const std::vector<std::string>& warnings() const { return region_.warnings; }

 private:
  std::string path_;
  LoadedRegion region_;
};

py::list parameter_entries() {
  py::list out;
  const Parameters defaults;
  for (const ParameterEntry& e : parameter_table()) {
    if (e.is_option()) continue;  // set through the options of execute()
    py::dict d;
    d["file"] = source_name(e.source);
    d["key"] = std::string(e.key);
    d["name"] = std::string(e.name);
    d["default"] = e.value_text(defaults);
    d["list"] = e.is_list();
    d["kind"] = std::string(e.kind());
    d["range"] = range_name(e.range);
    d["label"] = std::string(e.label);
    out.append(d);
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The simulator in-process: a region read once, executions on it.";
  g_refused = PyErr_NewExceptionWithDoc(
      "epiregion._core.InputError",
      "A refused input or request: the simulator's one line (FILE:LINE and what is wrong).",
      PyExc_ValueError, nullptr);
  m.attr("InputError") = py::handle(g_refused);

  py::class_<Outcome>(m, "Outcome")
      .def_readonly("status", &Outcome::status)
      .def_readonly("signal", &Outcome::signal)
      .def_readonly("refusal", &Outcome::refusal)
      .def_readonly("warnings", &Outcome::warnings)
      .def_readonly("log", &Outcome::log);

  py::class_<Region>(m, "Region")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def("execute", &Region::execute, py::arg("args"),
           "Runs the simulator with these command-line options on the loaded population.")
      .def_property_readonly("path", &Region::path)
      .def_property_readonly("agents", &Region::agents)
      .def_property_readonly("slas", &Region::slas)
      .def_property_readonly("warnings", &Region::warnings);

  m.def("parameter_table", &parameter_entries, "Every run parameter, each file's together.");
  m.def("version", [] { return version_text(); });
  m.def("usage", [] { return usage_text(); });
}
