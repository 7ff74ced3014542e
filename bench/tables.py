#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Markdown tables of bench/run.sh, from what it measured.

    tables.py DIR BUILD...

DIR holds, for each BUILD, BUILD.bench.json (icv_bench: matrix/, small/,
open_translit/), BUILD.threads.json (icv_bench: threads/) and BUILD.process.tsv
(run.sh: build, pair, corpus, mode, tool, seconds, bytes, check). Each table
has a column per build, with the target beside each row and whether the
figure meets it."""
import json
import os
import re
import sys

CORPORA = ["korean", "ascii", "web", "lack1", "lack10"]
MOST_USED = [f"{a}@{b}" for x in ("EUC-KR", "CP949") for y in ("UTF-8", "UTF-16LE")
             for a, b in ((x, y), (y, x))]
CORPUS_TEXT = {
    "korean": "Korean",
    "ascii": "ASCII",
    "web": "web text",
    "lack1": "1% lacking",
    "lack10": "10% lacking",
}
# The columns of a rate against the faster peer, per build.
RATE_COLUMNS = [("module MB/s", "---:"), ("faster peer MB/s", "---:"), ("ratio", "---:"),
                ("target", "---")]


def load(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return json.load(f).get("benchmarks", [])


class notes:
    """Peer outputs that differ from the expected text, numbered by kind."""

    def __init__(self):
        self.kinds = {}  # name -> (number, [cells], first full text)

    def mark(self, text, where):
        if not text:
            return ""
        name = text.split("): ", 1)[1] if "): " in text else text
        if name not in self.kinds:
            self.kinds[name] = (len(self.kinds) + 1, [], text)
        self.kinds[name][1].append(where)
        return f" [{self.kinds[name][0]}]"

    def print(self):
        for name, (n, cells, first) in sorted(self.kinds.items(), key=lambda kv: kv[1][0]):
            shown = ", ".join(cells[:8]) + (f" and {len(cells) - 8} more" if len(cells) > 8 else "")
            detail = f" (first: {first})" if first != name else ""
            print(f"- [{n}] {name}{detail}: {shown}")

def print_head(builds, lead, per_build):
    """The head and rule of a Markdown table: the `lead` columns, then the
    `per_build` ones once for each build, named after it. Each column is
    its name and its rule ("---" left, "---:" right)."""
    cols = list(lead) + [(f"{b}: {name}", r) for b in builds for name, r in per_build]
    print("| " + " | ".join(name for name, _ in cols) + " |")
    print("| " + " | ".join(r for _, r in cols) + " |")


def print_row(cells):
    print("| " + " | ".join(cells) + " |")



def index(benchmarks):
    """name -> benchmark; failed ones keep their error message."""
    out = {}
    for b in benchmarks:
        if b.get("run_type", "iteration") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]) if b.get("run_type") == "aggregate" else b["name"]
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        out[name] = b
    return out


def rate(b):
    if b is None or b.get("error_occurred"):
        return None
    return b.get("bytes_per_second")


def per_op_us(b):
    if b is None or b.get("error_occurred"):
        return None
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def mbs(r):
    return "n/a" if r is None else f"{r / 1e6:.0f}" if r >= 1e8 else f"{r / 1e6:.1f}"


def fmt_ratio(x):
    if x is None:
        return "n/a"
    return f"{x:.2f}" if x >= 0.1 and x < 10 else f"{x:.1f}" if x >= 10 else f"{x:.2g}"


def met(ok):
    return "n/a" if ok is None else ("met" if ok else "**not met**")


def pair_has_iso(pair):
    return "ISO2022-KR" in pair.split("@")


def matrix_target(pair):
    return 5.0 if pair_has_iso(pair) else 3.0


def matrix_cell(idx, pair, corpus, nt, build):
    """(module MB/s text, best peer text, ratio text, met flag or None)."""
    base = f"matrix/{pair}/{corpus}/"
    m = idx.get(base + "module")
    if m is not None and m.get("error_occurred"):
        return "FAILED", "", m.get("error_message", ""), False
    peers = []
    for who, label in (("glibc", "glibc"), ("icu", "ICU")):
        b = idx.get(base + who)
        r = rate(b)
        if r is not None:
            mark = nt.mark(b.get("label", ""), f"{label} {pair} {corpus} ({build})")
            peers.append((r, label + mark))
    mr = rate(m)
    if mr is None:
        return "n/a", "", "", None
    best = max(peers) if peers else None
    ratio = mr / best[0] if best else None
    best_text = f"{best[1]} {mbs(best[0])}" if best else "n/a"
    if corpus == "ascii":
        cp = rate(idx.get(base + "memcpy"))
        of_copy = mr / cp if cp else None
        text = f"{fmt_ratio(ratio)}; {fmt_ratio(of_copy)} of memcpy {mbs(cp)}"
        return mbs(mr), best_text, text, None if of_copy is None else of_copy >= 0.8
    return mbs(mr), best_text, fmt_ratio(ratio), None if ratio is None else ratio >= matrix_target(pair)


def pairs_of(idx_list, prefix):
    seen = []
    for idx in idx_list:
        for name in idx:
            if name.startswith(prefix):
                p = name.split("/")[1]
                if p not in seen:
                    seen.append(p)
    return seen


def matrix_tables(builds, idxs):
    nt = notes()
    rows = []
    summary = {}  # (build, group, corpus) -> [met, total, lowest (ratio, pair)]
    pairs = pairs_of(idxs, "matrix/")
    for pair in pairs:
        for corpus in CORPORA:
            if not any(f"matrix/{pair}/{corpus}/module" in idx for idx in idxs):
                continue
            target = "≥0.8 of memcpy" if corpus == "ascii" else f"≥{matrix_target(pair):.0f}×"
            row = [pair.replace("@", " -> "), CORPUS_TEXT[corpus], target]
            for build, idx in zip(builds, idxs):
                cells = matrix_cell(idx, pair, corpus, nt, build)
                row += [cells[0], cells[1], cells[2], met(cells[3])]
                group = "with ISO-2022-KR" if pair_has_iso(pair) else "others"
                s = summary.setdefault((build, group, corpus), [0, 0, None])
                if cells[3] is not None:
                    s[1] += 1
                    s[0] += 1 if cells[3] else 0
                    m = idx.get(f"matrix/{pair}/{corpus}/module")
                    best = max([rate(idx.get(f"matrix/{pair}/{corpus}/{w}")) or 0 for w in ("glibc", "icu")])
                    cp = rate(idx.get(f"matrix/{pair}/{corpus}/memcpy"))
                    denom = cp if corpus == "ascii" else best
                    if denom and rate(m):
                        r = rate(m) / denom
                        if s[2] is None or r < s[2][0]:
                            s[2] = (r, pair.replace("@", " -> "))
                elif cells[0] == "FAILED":
                    s[1] += 1
            rows.append(row)

    print("### Every pair: summary\n")
    print("| corpus | pairs | target | " + " | ".join(f"{b}: met | {b}: lowest" for b in builds) + " |")
    print("| --- | --- | --- | " + " | ".join("---: | ---" for _ in builds) + " |")
    for corpus in CORPORA:
        for group in ("with ISO-2022-KR", "others"):
            if not any((b, group, corpus) in summary for b in builds):
                continue
            target = "≥0.8 of memcpy" if corpus == "ascii" else ("≥5×" if group != "others" else "≥3×")
            line = f"| {CORPUS_TEXT[corpus]} | {group} | {target} |"
            for b in builds:
                s = summary.get((b, group, corpus), [0, 0, None])
                low = f"{fmt_ratio(s[2][0])} ({s[2][1]})" if s[2] else "n/a"
                line += f" {s[0]} of {s[1]} | {low} |"
            print(line)
    print()
    print("The pairs people run most (Korean text; target: ≥3×):\n")
    print_head(builds, [("pair", "---")], RATE_COLUMNS)
    for pair in MOST_USED:
        row = [pair.replace("@", " -> ")]
        for build, idx in zip(builds, idxs):
            cells = matrix_cell(idx, pair, "korean", notes(), build)
            row += [cells[0], cells[1], cells[2], met(cells[3])]
        print_row(row)
    print()
    print("### Every pair x corpus\n")
    print("<details><summary>" + str(len(rows)) + " rows</summary>\n")
    print_head(builds, [("pair", "---"), ("corpus", "---"), ("target", "---")], RATE_COLUMNS)
    for row in rows:
        print_row(row)
    print("\n</details>\n")
    if nt.kinds:
        print("Peers whose output differs from the expected text (timed all the same):\n")
        nt.print()
        print()


def small_tables(builds, idxs):
    nt = notes()
    pairs = pairs_of(idxs, "small/")
    sizes = sorted({int(n.split("/")[2]) for idx in idxs for n in idx if n.startswith("small/")})
    rows = []
    tally = {}
    for pair in pairs:
        for n in sizes:
            row = [pair.replace("@", " -> "), str(n)]
            for b, idx in zip(builds, idxs):
                base = f"small/{pair}/{n}/"
                m, g = idx.get(base + "module"), idx.get(base + "glibc")
                if m is not None and m.get("error_occurred"):
                    row += ["FAILED", "", m.get("error_message", ""), met(False)]
                    continue
                mr, gr = rate(m), rate(g)
                mark = nt.mark(g.get("label", "") if g else "", f"{pair} {n} ({b})")
                ok = None if mr is None or gr is None else mr >= gr
                t = tally.setdefault((b, n), [0, 0, None])
                if ok is not None:
                    t[1] += 1
                    t[0] += ok
                    r = mr / gr
                    if t[2] is None or r < t[2][0]:
                        t[2] = (r, pair.replace("@", " -> "))
                row += [mbs(mr), mbs(gr) + mark, fmt_ratio(mr / gr if ok is not None else None), met(ok)]
            rows.append(row)
    print("### Small calls (Korean text, N input bytes per call; target: at least glibc)\n")
    print("| bytes per call | " + " | ".join(f"{b}: met | {b}: lowest ratio" for b in builds) + " |")
    print("| ---: | " + " | ".join("---: | ---" for _ in builds) + " |")
    for n in sizes:
        line = f"| {n} |"
        for b in builds:
            t = tally.get((b, n), [0, 0, None])
            low = f"{fmt_ratio(t[2][0])} ({t[2][1]})" if t[2] else "n/a"
            line += f" {t[0]} of {t[1]} | {low} |"
        print(line)
    print()
    print("<details><summary>" + str(len(rows)) + " rows</summary>\n")
    print_head(builds, [("pair", "---"), ("bytes per call", "---:")],
               [("module MB/s", "---:"), ("glibc MB/s", "---:"), ("ratio", "---:"), ("≥ glibc", "---")])
    for row in rows:
        print_row(row)
    print("\n</details>\n")
    if nt.kinds:
        print("glibc's output differs from the expected text:\n")
        nt.print()
        print()


def open_tables(builds, idxs):
    nt = notes()
    pairs = pairs_of(idxs, "open_translit/")
    print("### Open + 16 characters with one to transliterate + flush + close\n")
    print_head(builds, [("pair", "---"), ("module", "---")],
               [("module µs", "---:"), ("glibc //TRANSLIT µs", "---:"), ("glibc/module", "---:"),
                ("faster than glibc", "---")])
    for pair in pairs:
        for variant, text in (("module", "library installed"), ("module_absent", "library absent")):
            row = [pair.replace("@", " -> "), text]
            for b, idx in zip(builds, idxs):
                m = idx.get(f"open_translit/{pair}/{variant}")
                g = idx.get(f"open_translit/{pair}/glibc")
                if m is not None and m.get("error_occurred"):
                    row += ["FAILED", "", m.get("error_message", ""), met(False)]
                    continue
                mu, gu = per_op_us(m), per_op_us(g)
                mark = nt.mark(g.get("label", "") if g else "", f"{pair} ({b})")
                ok = None if mu is None or gu is None else mu < gu
                row += [
                    "n/a" if mu is None else f"{mu:.2f}",
                    ("n/a" if gu is None else f"{gu:.2f}") + mark,
                    fmt_ratio(gu / mu if ok is not None else None),
                    met(ok),
                ]
            print_row(row)
    print()
    print("The library absent, the module writes \"?\" where glibc transliterates; a")
    print("converter opened with GENERIC_NON_ID_TRANSLIT each time.")
    if nt.kinds:
        nt.print()
    print()


def thread_tables(builds, idxs):
    print("### Threads at once, each with its own converter (Korean text)\n")
    print_head(builds, [("direction", "---"), ("threads", "---:")],
               [("module MB/s (scaling)", "---:"), ("glibc MB/s (scaling)", "---:")])
    pat = re.compile(r"^threads/([^/]+)/(module|glibc)/real_time/threads:(\d+)$")
    keys = {}
    for idx in idxs:
        for name in idx:
            mt = pat.match(name)
            if mt:
                keys.setdefault(mt.group(1), set()).add(int(mt.group(3)))
    for d, counts in keys.items():
        for n in sorted(counts):
            row = [d, str(n)]
            for idx in idxs:
                for who in ("module", "glibc"):
                    r = rate(idx.get(f"threads/{d}/{who}/real_time/threads:{n}"))
                    one = rate(idx.get(f"threads/{d}/{who}/real_time/threads:1"))
                    row.append(f"{mbs(r)} ({fmt_ratio(r / one if r and one else None)})")
            print_row(row)
    print()


def process_tables(builds, dirname):
    data = {}
    order = []
    checks = {}
    for b in builds:
        path = os.path.join(dirname, f"{b}.process.tsv")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) < 8:
                    continue
                _, pair, corpus, mode, tool, seconds, nbytes, check = parts[:8]
                key = (pair, corpus, mode)
                if key not in order:
                    order.append(key)
                data[(b, key, tool)] = (float(seconds), int(nbytes))
                if check != "ok" and mode == "file":  # the same output through a pipe
                    checks.setdefault((tool, check), []).append(f"{pair} {corpus} ({b})")
    if not order:
        return
    print("### icvconv against iconv(1) and uconv (whole programs; target: 3× both)\n")
    print("Counting: what icvconv's counting of characters for its messages costs, its time over")
    print("that of `icvconv -s` (which counts nothing), less one.\n")
    print_head(builds, [("pair", "---"), ("corpus", "---"), ("input", "---")],
               [("icvconv MB/s", "---:"), ("iconv", "---:"), ("uconv", "---:"), ("lower ratio", "---:"),
                ("≥3×", "---"), ("counting (≤10%)", "---")])
    tally = {}
    for key in order:
        pair, corpus, mode = key
        row = [pair.replace("@", " -> "), CORPUS_TEXT.get(corpus, corpus), mode]
        for b in builds:
            r = {}
            for tool in ("icvconv", "icvconv_s", "iconv", "uconv"):
                v = data.get((b, key, tool))
                r[tool] = v[1] / v[0] if v and v[0] > 0 else None
            ratios = [r["icvconv"] / r[t] for t in ("iconv", "uconv") if r["icvconv"] and r[t]]
            low = min(ratios) if ratios else None
            ok = None if low is None else low >= 3
            t = tally.setdefault((b, mode), [0, 0])
            if ok is not None:
                t[0] += ok
                t[1] += 1
            # The time of icvconv over that of icvconv -s, less one.
            cost = r["icvconv_s"] / r["icvconv"] - 1 if r["icvconv"] and r["icvconv_s"] else None
            counting = "n/a" if cost is None else f"{100 * cost:+.0f}% " + met(cost <= 0.10)
            c = tally.setdefault((b, "counting"), [0, 0])
            if cost is not None:
                c[0] += cost <= 0.10
                c[1] += 1
            row += [mbs(r["icvconv"]), mbs(r["iconv"]), mbs(r["uconv"]), fmt_ratio(low), met(ok), counting]
        print_row(row)
    print()
    for (b, mode), (m, n) in sorted(tally.items()):
        what = "counting at most 10%" if mode == "counting" else f"{mode}: 3× both"
        print(f"- {b}, {what}: met in {m} of {n}")
    for (tool, check), where in checks.items():
        shown = ", ".join(where[:6]) + (f" and {len(where) - 6} more" if len(where) > 6 else "")
        print(f"- {tool}: {check}: {shown}")
    print()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    dirname, builds = sys.argv[1], sys.argv[2:]
    idxs = [index(load(os.path.join(dirname, f"{b}.bench.json"))) for b in builds]
    tidx = [index(load(os.path.join(dirname, f"{b}.threads.json"))) for b in builds]
    matrix_tables(builds, idxs)
    small_tables(builds, idxs)
    open_tables(builds, idxs)
    thread_tables(builds, tidx)
    process_tables(builds, dirname)
    return 0


if __name__ == "__main__":
    sys.exit(main())
