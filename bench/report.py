"""Builds the benchmark table from the measurements of one bench/run.

  report.py RESULTS_DIR RESULTS.md

Prints the table and writes it, with the machine's description, to
RESULTS.md. Reads what bench/run left in RESULTS_DIR: hyperfine's JSON
exports, Google Benchmark's JSON output, the numpy baselines, peak-memory and
request counts. Standard library only.
"""

import json
import os
import statistics
import sys

GB = 1e9
MIB = 1 << 20


def load_json(results, name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def read_text(results, name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as stream:
        return stream.read()


def hyperfine_runs(results, name):
    """{command name: (median, min, max)} in seconds from a hyperfine export
    NAME.json, or from all its rounds NAME-round*.json taken together."""
    names = sorted(entry for entry in os.listdir(results)
                   if entry == name + ".json"
                   or (entry.startswith(name + "-round") and entry.endswith(".json")))
    times = {}
    for entry in names:
        for result in load_json(results, entry)["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    return {command: (statistics.median(values), min(values), max(values))
            for command, values in times.items()}


def gbench_medians(results, name):
    """{benchmark name: aggregate row} for the median aggregates."""
    data = load_json(results, name)
    if data is None:
        return {}
    rows = {}
    for row in data["benchmarks"]:
        if row.get("aggregate_name") == "median":
            rows[row["run_name"]] = row
    return rows


def gbench_spread(results, name, run_name, field):
    """(min, max) of a field over the repetitions, from the stored runs."""
    data = load_json(results, name)
    values = [row[field] for row in data["benchmarks"]
              if row["run_name"] == run_name and row.get("run_type") == "iteration"]
    return (min(values), max(values)) if values else None


def seconds(triple):
    median, low, high = triple
    return f"{median:.3f} s ({low:.3f}–{high:.3f})"


def rate(size, triple):
    """Throughput of the median time, with the range from the extreme times."""
    median, low, high = triple
    return f"{size / median / GB:.2f} GB/s ({size / high / GB:.2f}–{size / low / GB:.2f})"


def verdict(ok):
    return "yes" if ok else "**no**"


def peak_memory(results, scheme, name):
    """Largest peak RSS in KiB per program over the runs, or None."""
    text = read_text(results, f"b2-memory-{scheme}-{name}.txt")
    if text is None:
        return None
    values = {}
    for line in text.splitlines():
        program, kib = line.split()
        values.setdefault(program, []).append(int(kib))
    return {program: max(kibs) for program, kibs in values.items()}


def offline_rows(results):
    runs = hyperfine_runs(results, "b1")
    if not runs:
        return [["B1", "offline installer, whole run", "not measured", "", "", "", ""]]
    setup, script = runs["setup"], runs["script"]
    ratio = setup[0] / script[0]
    extra = (setup[0] - script[0]) * 1000
    return [["B1", f"offline installer (50 MB bundle, 5 MB agent), whole run; "
                   f"setup's own share {extra:+.1f} ms",
             f"setup {seconds(setup)}", f"script {seconds(script)}",
             f"{ratio:.3f}", "setup/script ≤ 1.02", verdict(ratio <= 1.02)]]


def download_rows(results, size):
    rows = []
    for scheme, target in (("https", 1.0), ("http", 1.5)):
        runs = hyperfine_runs(results, f"b2-{scheme}")
        if not runs:
            skipped = read_text(results, "b2-https-skipped.txt") or "not measured"
            rows.append(["B2", f"1 GiB download over {scheme.upper()}", skipped.strip(),
                         "", "", f"≥ {target} × curl", ""])
            continue
        transfer, curl = runs["transfer"], runs["curl"]
        ratio = curl[0] / transfer[0]
        rows.append(["B2", f"1 GiB agent archive from nginx over {scheme.upper()}, "
                           f"into a new file (throughput)",
                     f"transfer {rate(size, transfer)}", f"curl {rate(size, curl)}",
                     f"{ratio:.2f}", f"≥ {target}", verdict(ratio >= target)])
    for scheme in ("https", "http"):
        big, small = peak_memory(results, scheme, "big"), peak_memory(results, scheme, "small")
        nobody = peak_memory(results, scheme, "nobody")
        if big is None:
            continue
        ratio = big["transfer"] / big["curl"]
        rows.append(["B2", f"peak memory (max RSS), 1 GiB over {scheme.upper()}",
                     f"transfer {big['transfer'] / 1024:.1f} MiB",
                     f"curl {big['curl'] / 1024:.1f} MiB", f"{ratio:.2f}", "≤ 1.0",
                     verdict(ratio <= 1.0)])
        if nobody is not None:
            grown = {p: (big[p] - nobody[p]) / 1024 for p in ("transfer", "curl")}
            rows.append(["B2", f"  of which added by the download (peak minus the same "
                               f"program's on a 404: transfer {nobody['transfer'] / 1024:.1f}, "
                               f"curl {nobody['curl'] / 1024:.1f} MiB)",
                         f"transfer {grown['transfer']:+.1f} MiB",
                         f"curl {grown['curl']:+.1f} MiB", "", "information", ""])
        if small is not None:
            growth = (big["transfer"] - small["transfer"]) / 1024
            rows.append(["B2", f"peak memory of the transfer, 10 MiB → 1 GiB over "
                               f"{scheme.upper()}",
                         f"1 GiB: {big['transfer'] / 1024:.1f} MiB",
                         f"10 MiB: {small['transfer'] / 1024:.1f} MiB",
                         f"{big['transfer'] / small['transfer']:.2f}", "flat (≤ 1 MiB more)",
                         verdict(growth <= 1.0)])
    return rows


def cached_run_rows(results):
    text = read_text(results, "b3-requests.txt")
    first = hyperfine_runs(results, "b3-first").get("first")
    second = hyperfine_runs(results, "b3-second").get("second")
    if text is None or first is None or second is None:
        return [["B3", "second run of an online installer", "not measured", "", "", "", ""]]
    counts = {}
    for line in text.splitlines():
        run, head, get = line.split()
        counts[run] = (int(head.split("=")[1]), int(get.split("=")[1]))
    head, get = counts["second"]
    return [
        ["B3", "requests of a second run of an online installer, cache current (5 MB agent)",
         f"{head} HEAD, {get} GET", f"first run: {counts['first'][0]} HEAD, "
                                     f"{counts['first'][1]} GET",
         "", "1 without body, 0 with", verdict(head == 1 and get == 0)],
        ["B3", "time of that second run", f"second {seconds(second)}",
         f"first {seconds(first)}", f"{second[0] / first[0]:.2f}", "reported", ""],
    ]


def blockread_rows(results):
    rows = gbench_medians(results, "b45.json")
    numpy_blocks = load_json(results, "numpy-blocks.json")
    numpy_elements = load_json(results, "numpy-elements.json")
    if not rows or numpy_blocks is None or numpy_elements is None:
        return [["B4/B5", "blockread", "not measured", "", "", "", ""]]

    def bulk(name):
        return rows[name]["bytes_per_second"] / GB

    def bulk_range(name):
        spread = gbench_spread(results, "b45.json", name, "bytes_per_second")
        if spread is None:
            return f"{bulk(name):.2f} GB/s"
        low, high = spread
        return f"{bulk(name):.2f} GB/s ({low / GB:.2f}–{high / GB:.2f})"

    def per_call_ns(name):
        row = rows[name]
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[row["time_unit"]]
        return row["real_time"] * scale

    gib = 1 << 30
    plugin = bulk("blockread_read_64MiB_blocks/real_time")
    numpy_rate = gib / numpy_blocks["median"] / GB
    numpy_range = (f"{numpy_rate:.2f} GB/s ({gib / numpy_blocks['max'] / GB:.2f}–"
                   f"{gib / numpy_blocks['min'] / GB:.2f})")
    fresh = "fread_64MiB_blocks_fresh_malloc/real_time"
    reused = "fread_64MiB_blocks_reused_buffer/real_time"
    plugin_range = bulk_range("blockread_read_64MiB_blocks/real_time")
    element = per_call_ns("blockread_read_one_uint16/iterations:1000000/real_time")
    fread_element = per_call_ns("fread_one_uint16/iterations:1000000/real_time")
    numpy_element = numpy_elements["median"] * 1e9
    return [
        ["B4", "blockread \"read\" of 1 GiB in page cache, 64 MiB blocks, new array each",
         f"blockread {plugin_range}", f"numpy.fromfile {numpy_range}",
         f"{plugin / numpy_rate:.2f}", "≥ 1.0 (aim 4)", verdict(plugin >= numpy_rate)],
        ["B4", "  same, against fread into fresh malloc memory per block",
         f"blockread {plugin:.2f} GB/s", f"fread {bulk_range(fresh)}",
         f"{plugin / bulk(fresh):.2f}", "information", ""],
        ["B4", "  same, against fread into one reused aligned buffer (ceiling)",
         f"blockread {plugin:.2f} GB/s", f"fread {bulk_range(reused)}",
         f"{plugin / bulk(reused):.2f}", "information", ""],
        ["B5", "blockread \"read\" of one uint16 per call, 1,000,000 calls",
         f"blockread {element:.0f} ns/call",
         f"numpy.fromfile {numpy_element:.0f} ns/call "
         f"({numpy_elements['min'] * 1e9:.0f}–{numpy_elements['max'] * 1e9:.0f})",
         f"{numpy_element / element:.1f} × faster", "≥ 10 × faster",
         verdict(numpy_element / element >= 10)],
        ["B5", "  same, against fread of 2 bytes per call (the floor)",
         f"blockread {element:.0f} ns/call", f"fread {fread_element:.1f} ns/call",
         f"{element / fread_element:.1f} × slower", "information", ""],
    ]


def pack_rows(results, size):
    runs = hyperfine_runs(results, "b6")
    if not runs:
        return [["B6", "mksetup, 1 GiB bundle", "not measured", "", "", "", ""]]
    mksetup, zip_ = runs["mksetup"], runs["zip"]
    ratio = zip_[0] / mksetup[0]
    return [["B6", "mksetup packing a 1 GiB bundle (zip of random data) into an installer",
             f"mksetup {rate(size, mksetup)}", f"zip + cat + zip -A {rate(size, zip_)}",
             f"{ratio:.2f}", "≥ 1.0 (aim 2)", verdict(ratio >= 1.0)]]


def table(rows):
    header = ["#", "what", "figure (median, range)", "baseline, same run", "ratio", "target",
              "met"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        lines.append("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")
    return "\n".join(lines) + "\n"


def machine(results):
    info = {}
    for line in (read_text(results, "machine.txt") or "").splitlines():
        key, _, value = line.partition("=")
        info[key] = value
    return info


def main(argv):
    results, output = argv[1], argv[2]
    info = machine(results)
    size = int(info.get("big_bytes", 1 << 30))
    rows = (offline_rows(results) + download_rows(results, size) + cached_run_rows(results)
            + blockread_rows(results) + pack_rows(results, size))
    text = table(rows)
    sys.stdout.write(text)
    notes = [
        "Ratios: B1 setup/script time; B2 curl time/transfer time (throughput ratio) and "
        "transfer/curl memory; B3 second/first time; B4 blockread/baseline throughput; "
        "B5 numpy or fread time per call against blockread's; B6 zip time/mksetup time.",
        "Whole processes are timed with hyperfine (median of the runs, range min–max; B1 in "
        "4 alternating rounds of 5 runs each, B2 in 2 of 3, taken together); "
        "in-process figures with Google Benchmark (median of 5 repetitions, range over "
        "them) and, for numpy, time.perf_counter around the same loop in /usr/bin/python3.",
        "GB/s are 10^9 bytes per second. B5's numpy figure comes from 100,000 calls "
        "(3 repetitions) as each call costs tens of microseconds.",
    ]
    with open(output, "w", encoding="utf-8") as stream:
        stream.write("# Benchmark results\n\n")
        stream.write("Made by `make bench` (bench/run); every baseline was measured in the "
                     "same run on the same machine.\n\n")
        for key, label in (("cpu", "CPU"), ("cores", "cores"), ("memory", "memory"),
                           ("kernel", "kernel"), ("date", "date"),
                           ("load_before", "load average before"),
                           ("load_after", "load average after"),
                           ("transparent_hugepages", "transparent huge pages"),
                           ("hyperfine", "hyperfine"), ("curl", "curl"), ("numpy", "numpy"),
                           ("duration_s", "duration of the run (s)")):
            if key in info:
                stream.write(f"- {label}: {info[key]}\n")
        stream.write("\n" + text + "\n")
        for note in notes:
            stream.write(f"- {note}\n")


if __name__ == "__main__":
    main(sys.argv)
