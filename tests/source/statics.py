#!/usr/bin/env python3
"""Fails when the simulator's sources hold mutable data outside a run's own
objects: a variable at namespace scope, a static data member or a static local
that is not const, or anything thread_local. The exceptions are listed, with a
reason each, in statics_allowed.txt (FILE NAME reason).

Usage: statics.py SOURCE_DIR | statics.py --self-test
"""
import os
import re
import sys

FOLDERS = ["base", "model", "population", "seeding", "steps", "interventions", "driver"]
HERE = os.path.dirname(os.path.abspath(__file__))


def strip(text):
    """Comments and the contents of literals removed; line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # Preprocessor lines, continuations included (their line breaks kept).
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    out.append("\n")
                    i += 2
                else:
                    i += 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def name_of(decl):
    """The declared name: the last identifier before an initialiser or array bound."""
    head = re.split(r"=|\{|\[", decl, maxsplit=1)[0]
    ids = re.findall(r"[A-Za-z_]\w*", head)
    return ids[-1] if ids else "?"


def is_constant(decl):
    """const or constexpr binds the object itself (not only what a pointer points to)."""
    head = re.split(r"=|\{", decl, maxsplit=1)[0]
    if re.search(r"\bconstexpr\b|\bconstinit\b.*\bconst\b", head):
        return True
    if "*" in head:
        # A pointer is constant when const follows the last *.
        return bool(re.search(r"\*\s*const\b[^*]*$", head))
    if "&" in head:
        return True  # a reference cannot be reseated
    return bool(re.search(r"\bconst\b", head))


NOT_VARIABLE = re.compile(
    r"^\s*(using|typedef|template|namespace|static_assert|friend|return|enum|extern\s*\"\"|"
    r"(struct|class|union|enum)(\s+class)?\s+[\w:]+\s*(:[^=]*)?$)"
)


def findings(path, text):
    text = strip(text)
    out = []
    scopes = []  # "namespace", "class", "function", "init"
    stmt_start = 0
    i, n = 0, len(text)

    def statement():
        return text[stmt_start:i]

    def line_of(pos):
        return text.count("\n", 0, pos) + 1

    def report(pos, kind, decl):
        pos += len(decl) - len(decl.lstrip())
        decl = " ".join(decl.split())
        out.append((line_of(pos), kind, name_of(decl), decl))

    def check(pos, raw, at):
        d = " ".join(raw.split())
        if not d:
            return
        in_function = "function" in scopes
        if re.search(r"\bthread_local\b", d):
            report(pos, "thread_local", raw)
            return
        if in_function:
            if re.match(r"static\b", d) and not is_constant(d):
                report(pos, "static local", raw)
            return
        if at == "class":
            head = re.split(r"=|\{", d)[0]
            while re.search(r"<[^<>]*>", head):
                head = re.sub(r"<[^<>]*>", "", head)
            if re.match(r"(inline\s+)?static\b", d) and "(" not in head:
                if not is_constant(d):
                    report(pos, "static member", raw)
            return
        if at != "namespace" or NOT_VARIABLE.match(d):
            return
        head = re.split(r"=|\{", d, maxsplit=1)[0]
        while re.search(r"<[^<>]*>", head):
            head = re.sub(r"<[^<>]*>", "", head)  # std::function<void()> is no function
        if "(" in head or "operator" in head:
            return  # a function, or a variable made with parentheses
        if re.match(r"extern\b", d) or not is_constant(d):
            report(pos, "namespace-scope variable", raw)

    while i < n:
        c = text[i]
        top = scopes[-1] if scopes else "namespace"
        if c == "{":
            s = " ".join(statement().split())
            if top == "init":
                scopes.append("init")
            elif "function" in scopes:
                if re.match(r"(static|thread_local)\b", s):
                    scopes.append("init")  # a static local's initialiser
                else:
                    scopes.append("function")  # blocks, lambdas and other initialisers
                    stmt_start = i + 1
            elif re.match(r"(inline\s+)?namespace\b|extern\s*\"\"$", s):
                scopes.append("namespace")
                stmt_start = i + 1
            elif re.search(r"\)\s*(const|noexcept|override|final|mutable|->[^=]*|\s)*$", s) or (
                top == "class" and re.search(r"\)\s*:", s)
            ):
                scopes.append("function")
                stmt_start = i + 1
            elif re.search(r"\benum\b", s):
                scopes.append("init")
            elif re.search(r"\b(struct|class|union)\b", s) and not re.search(r"[=(]", s):
                scopes.append("class")
                stmt_start = i + 1
            else:
                scopes.append("init")  # the initialiser of a declaration
        elif c == "}":
            kind = scopes.pop() if scopes else "namespace"
            if kind != "init":
                stmt_start = i + 1
        elif c == ";" and top != "init":
            check(stmt_start, statement(), top)
            stmt_start = i + 1
        elif c == ":" and top == "class" and re.match(
            r"\s*(public|private|protected)\s*$", statement()
        ):
            stmt_start = i + 1
        i += 1
    return out


# What the check must find, and what it must leave alone.
SAMPLE = r"""
#include <vector>
int g_count = 0;                        // found
std::function<void()> g_hook;           // found
const char* g_name = "x";               // found: the pointer can be reseated
extern bool g_flag;                     // found
namespace {
std::vector<int> g_list{1, 2};          // found
constexpr int kLimit = 3;
const char* const kWords[] = {"a", "b"};
const std::vector<int> kTable = {1, 2};
enum class Kind { A, B };
void helper(int n);
}  // namespace
struct Holder {
  static int counter_;                  // found
  static inline thread_local int* tl_;  // found
  static constexpr double kRate = 0.5;
  static const std::string kFile;
  static void reset(int n);
  int member_ = 0;
  void f() const { static const int k = 1; }
};
int Holder::counter_ = 0;               // found
inline int next() {
  static int calls = 0;                 // found
  static const std::vector<int> kOnce{1};
  static thread_local std::vector<int> scratch;  // found
  if (calls > 0) { int local = calls; return local; }
  return ++calls;
}
"""
SAMPLE_FOUND = ["g_count", "g_hook", "g_name", "g_flag", "g_list", "counter_", "tl_",
                "counter_", "calls", "scratch"]


def self_test():
    got = [name for _, _, name, _ in findings("sample.cpp", SAMPLE)]
    if got != SAMPLE_FOUND:
        print(f"self-test: found {got}, expected {SAMPLE_FOUND}")
        return 1
    return 0


def main():
    if sys.argv[1] == "--self-test":
        return self_test()
    root = sys.argv[1]
    allowed = {}
    with open(os.path.join(HERE, "statics_allowed.txt")) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                print(f"statics_allowed.txt:{number}: FILE NAME and a reason are needed")
                return 1
            allowed[(parts[0], parts[1])] = False
    status = 0
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = f"{folder}/{name}"
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                found = findings(rel, f.read())
            for line, kind, var, decl in found:
                if (rel, var) in allowed:
                    allowed[(rel, var)] = True
                    continue
                print(f"{rel}:{line}: mutable {kind} '{var}': {decl}")
                status = 1
    for (rel, var), used in allowed.items():
        if not used:
            print(f"statics_allowed.txt: {rel} {var} is no longer there; drop its line")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
