#!/usr/bin/env python3
"""Fails when a counter struct of model/statistics.h (DailyStatistics,
RunStatistics, VaccinationCounts) holds a data member its counter list does
not declare: such a field would be left out of the reset, the sizing, the
merge from the pool threads and the files, which walk the list.

Usage: counters.py SOURCE_DIR | counters.py --self-test
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from statics import strip  # noqa: E402

HEADER = "model/statistics.h"
STRUCTS = {
    "DailyStatistics": "EPI_DAILY_COUNTERS",
    "RunStatistics": "EPI_RUN_COUNTERS",
    "VaccinationCounts": "EPI_VACCINATION_COUNTERS",
}


def body_of(text, name):
    """(start, end) of the struct's body in text, or None."""
    m = re.search(r"\bstruct\s+%s\s*\{" % name, text)
    if not m:
        return None
    depth, i = 1, m.end()
    while i < len(text) and depth:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return m.end(), i - 1


def blank(s):
    """s as blanks of its length, its line breaks kept."""
    return re.sub(r"[^\n]", " ", s)


def findings(path, text):
    text = strip(text)
    out = []
    for name, list_macro in STRUCTS.items():
        span = body_of(text, name)
        if span is None:
            out.append("%s: struct %s not found" % (path, name))
            continue
        start, end = span
        body = text[start:end]
        if not re.search(r"\b%s\(\w+\)" % list_macro, body):
            out.append("%s:%d: %s does not declare its fields by %s" %
                       (path, text.count("\n", 0, start) + 1, name, list_macro))
        # Every offset is kept, so that a finding names its line: the list,
        # bodies and braced initialisers blanked, a body's start made the end
        # of its function's declaration.
        body = re.sub(r"\bEPI_\w+\(\w+\)", lambda m: ";" + blank(m.group(0))[1:], body)
        while True:
            m = re.search(r"\{[^{}]*\}", body)
            if not m:
                break
            before = body[:m.start()].rstrip()
            ends_function = re.search(r"\)\s*(const|noexcept|override|final)?\s*$", before)
            fill = (";" if ends_function else " ") + blank(m.group(0))[1:]
            body = body[:m.start()] + fill + body[m.end():]
        body = re.sub(r"\b(public|private|protected)\s*:", lambda m: blank(m.group(0)), body)
        at = 0
        for stmt in body.split(";"):
            here = at
            at += len(stmt) + 1
            d = " ".join(stmt.split())
            if not d or re.match(r"(using|typedef|friend|static_assert|template|static)\b", d):
                continue
            head = re.split(r"=", d, maxsplit=1)[0]
            if "(" in head:
                continue  # a function or constructor
            field = re.findall(r"[A-Za-z_]\w*", head)[-1]
            pos = start + here + len(stmt) - len(stmt.lstrip())
            out.append("%s:%d: %s::%s is not in %s, so it is not reset, sized, merged from the "
                       "pool threads or written: declare it there" %
                       (path, text.count("\n", 0, pos) + 1, name, field, list_macro))
    return out


SAMPLE = r"""
#define EPI_DAILY_COUNTERS(X) \
  X(uint64_t, a, nullptr) /* a comment */ \
  X(AgeCounts, b, "b.dat")
#define EPI_RUN_COUNTERS(X) X(uint64_t, c, nullptr)
struct DailyStatistics {
  DailyStatistics() = default;
  explicit DailyStatistics(size_t n_slas);
  EPI_DAILY_COUNTERS(EPI_COUNTER_FIELD)
  template <typename F>
  static constexpr void each_counter(F&& f) {
    using Self = DailyStatistics;
    EPI_DAILY_COUNTERS(EPI_COUNTER_VISIT)
  }
  uint64_t stray = 0;  // found
  std::array<uint64_t, 3> by_three{};  // found
};
struct RunStatistics {
  explicit RunStatistics(size_t n) : c(n) {}
  int x, y;  // found (as y)
 public:
  EPI_RUN_COUNTERS(EPI_COUNTER_FIELD)
};
struct VaccinationCounts {  // found: no list
  uint64_t num_vac = 0;  // found
};
"""
SAMPLE_FOUND = [
    "DailyStatistics::stray", "DailyStatistics::by_three", "RunStatistics::y",
    "VaccinationCounts does not declare", "VaccinationCounts::num_vac",
]


def self_test():
    got = findings("sample.h", SAMPLE)
    ok = len(got) == len(SAMPLE_FOUND) and all(any(w in g for g in got) for w in SAMPLE_FOUND)
    lines = [int(g.split(":")[1]) for g in got]
    want_lines = [i + 1 for i, line in enumerate(SAMPLE.split("\n")) if "found" in line]
    if not ok or sorted(set(lines)) != want_lines:
        print("self-test failed:\n  " + "\n  ".join(got))
        return 1
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip().split("\n")[-1])
        return 2
    path = os.path.join(argv[1], HEADER)
    with open(path) as f:
        found = findings(HEADER, f.read())
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
