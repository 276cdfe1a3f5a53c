"""Times two programs in alternating runs, A B B A A B ..., from the directory
it is started in, standard input from /dev/null, standard output to /dev/null.

Each run is timed from the spawn to the end of wait4, and wait4 gives its CPU
time and its minor page faults. A change in the machine's load during the
measurement falls on both programs alike, and each pair's ratio is taken
between runs made one after the other.

    python3 alternate.py RUNS A B   # prints one JSON object
"""

import json
import os
import statistics
import sys
import time


def run_once(program):
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as stdout:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(
            program, [program], os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0),
                                                          (os.POSIX_SPAWN_DUP2, stdout.fileno(), 1)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter_ns() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"{program} ended with status {status:#x}")
    cpu = usage.ru_utime + usage.ru_stime
    return elapsed / 1e6, cpu * 1e3, usage.ru_minflt


def main():
    runs, programs = int(sys.argv[1]), sys.argv[2:4]
    # Warm the page cache and the dynamic loader's files first.
    for _ in range(10):
        for program in programs:
            run_once(program)
    results = {program: [] for program in programs}
    pair_ratios = []
    for i in range(runs):
        order = programs if i % 2 == 0 else programs[::-1]
        pair = {program: run_once(program) for program in order}
        for program in programs:
            results[program].append(pair[program])
        pair_ratios.append(pair[programs[0]][0] / pair[programs[1]][0])
    summary = {}
    for program, values in results.items():
        wall, cpu, faults = zip(*values)
        summary[program] = {
            "wall_ms": statistics.median(wall),
            "cpu_ms": statistics.median(cpu),
            "minor_faults": statistics.median(faults),
        }
    summary["pair_ratio_median"] = statistics.median(pair_ratios)
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
