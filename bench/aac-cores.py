#!/usr/bin/env python3
"""The AAC exports with a target beside their peer, on every CPU this process may use and on two.

Runs the benchmark's AAC cases (each followed by the ffmpeg program's encoding and check of the
same 24-bit input) once on all the CPUs of this process's affinity mask and once on the first two
of them, under `chrt -r 1` where the system allows it, and prints one table: each case's time
against its peer on both, the CPU time of the many-CPU run against the two-CPU one, and the file's
loudness on both (the file must not depend on the core count). With --whole, a third run on all
CPUs adds the gain of the file beside the loudest quarter-dB step at which one encoder run over
the whole signal stays under the ceiling (slow). Each case runs on both CPU counts (and the third
run) before the next starts, so that a host whose speed drifts over the half hour the whole table
takes weighs on both sides of its CPU time alike.

    bench/aac-cores.py [--bench build/bench/tessoral_bench] [--whole] [--filter REGEX]

The bounds it reads against: on many CPUs at or under the peer; on two at most twice the peer;
CPU seconds on many at most 1.5 times those on two; the same loudness on both; with --whole, the
file within a quarter dB of that step or louder. A case outside one is marked, and the exit status
is 1 when any is.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

CASES = "Aac(Podcast|Streaming|EncodeAndCheck)"


def run(bench, cpus, filter_, extra_env):
    """The benchmark's entries (the medians where repeated), in the order it ran them."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [bench, f"--benchmark_filter={filter_}", f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        command = ["taskset", "-c", ",".join(map(str, cpus))] + command
        # Not for the smoke run beside the other tests: their timing is not to be starved.
        if "TESSORAL_BENCH_SMOKE" not in os.environ and subprocess.run(["chrt", "-r", "1", "true"], capture_output=True).returncode == 0:
            command = ["chrt", "-r", "1"] + command
        env = dict(os.environ, **extra_env)
        done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(done.stderr + f"{' '.join(command)}: exit status {done.returncode}")
        entries = json.load(open(out.name))["benchmarks"]
    rows = [e for e in entries if e.get("aggregate_name") == "median"] or [e for e in entries if e.get("run_type") == "iteration"]
    for e in rows:
        if e.get("error_occurred"):
            sys.exit(f"{e['run_name']}: {e.get('error_message', 'failed')}")
        # Our exports encode on as many threads as the CPUs they may run on: the run was on those.
        if e["run_name"].startswith("ExportAac") and e.get("threads") != len(cpus):
            sys.exit(f"{e['run_name']}: encoded on {e.get('threads')} threads, where {len(cpus)} CPUs were given")
    return rows


def pairs(rows):
    """Each of our cases with the peer run right after it, by the case's name."""
    out = {}
    for ours, peer in zip(rows[0::2], rows[1::2]):
        if not ours["run_name"].startswith("ExportAac") or not peer["run_name"].startswith("Ffmpeg"):
            sys.exit(f"unexpected order: {ours['run_name']}, {peer['run_name']}")
        out[ours["run_name"].split("/")[0]] = (ours, peer)
    return out


def seconds(entry):
    return entry["real_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[entry["time_unit"]]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bench", "tessoral_bench"))
    parser.add_argument("--whole", action="store_true")
    parser.add_argument("--filter", default=CASES)
    args = parser.parse_args()

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        sys.exit("two CPUs at least are needed")
    listed = subprocess.run([args.bench, f"--benchmark_filter={args.filter}", "--benchmark_list_tests"],
                            capture_output=True, text=True, check=True).stdout.split()
    names = [name.split("/")[0] for name in listed]
    many, two, whole = {}, {}, {}
    for ours, peer in zip(names[0::2], names[1::2]):
        case = f"^({ours}|{peer})/"
        many.update(pairs(run(args.bench, cpus, case, {})))
        two.update(pairs(run(args.bench, cpus[:2], case, {})))
        if args.whole:
            whole.update(pairs(run(args.bench, cpus, case, {"TESSORAL_BENCH_WHOLE": "1"})))
    if not many:
        sys.exit(f"no case matches {args.filter}")

    # The CPU counts as the exports tell them (the threads they encoded on).
    n, m = (int(next(iter(runs.values()))[0]["threads"]) for runs in (many, two))
    print(f"| case | {n} CPUs: ours / peer | ratio | {m} CPUs: ours / peer | ratio | CPU-s {n} / {m} | ratio | LUFS {n} / {m} |"
          + (" file / whole dB |" if whole else ""))
    print("|---" * (9 if whole else 8) + "|")
    faults = 0
    for name, (ours, peer) in many.items():
        ours2, peer2 = two[name]
        r_many, r_two = seconds(ours) / seconds(peer), seconds(ours2) / seconds(peer2)
        cpu = ours["cpu_s"] / max(ours2["cpu_s"], 1e-9)
        marks = []
        if r_many > 1.0: marks.append(f"{n} CPUs over the peer")
        if r_two > 2.0: marks.append(f"{m} CPUs over twice the peer")
        if cpu > 1.5: marks.append("CPU time over 1.5x")
        if abs(ours["LUFS"] - ours2["LUFS"]) > 0.005: marks.append("loudness differs")
        cells = [name.removeprefix("ExportAac"),
                 f"{seconds(ours):.2f} / {seconds(peer):.2f} s", f"{r_many:.2f}x",
                 f"{seconds(ours2):.2f} / {seconds(peer2):.2f} s", f"{r_two:.2f}x",
                 f"{ours['cpu_s']:.2f} / {ours2['cpu_s']:.2f}", f"{cpu:.2f}",
                 f"{ours['LUFS']:.2f} / {ours2['LUFS']:.2f}"]
        if whole:
            w = whole[name][0]
            cells.append(f"{w.get('file_dB', float('nan')):+.2f} / {w.get('whole_dB', float('nan')):+.2f}")
            if not w.get("file_dB", -100.0) >= w.get("whole_dB", 0.0) - 0.25: marks.append("quieter than one encoder allows")
        faults += bool(marks)
        print("| " + " | ".join(cells) + " |" + (" **" + "; ".join(marks) + "**" if marks else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
