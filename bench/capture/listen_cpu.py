#!/usr/bin/python3
"""CPU seconds and wake-ups per audio minute of the listening path (capture and segmenter on the
virtual microphone) beside a bare parec of the same source, with the server's default fragment and
with the same 10 ms fragment as the capture; interleaved rounds, each subject alone at a time.
Run inside tests/support/private-world:
    private-world bench/capture/listen_cpu.py build/bench/capture/listen_probe [SECONDS] [ROUNDS]
Several probes, comma-separated, are measured side by side (a change against the one before it).
Wake-ups are voluntary plus involuntary context switches of every thread; the sound server's own
share while each subject records is given beside it."""
import os
import signal
import statistics
import subprocess
import sys
import time


def server_pid():
    with open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "pid")) as f:
        return int(f.read().strip())


def proc_usage(pid):
    """CPU seconds and context switches of every thread of a live process, from /proc."""
    tick = os.sysconf("SC_CLK_TCK")
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / tick
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    return cpu, switches


def threads(pid):
    """Per thread, in the order they were made: (name, CPU seconds, context switches)."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for task in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                name, rest = f.read().split("(", 1)[1].rsplit(")", 1)
            fields = rest.split()
            switches = 0
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            continue
        out[task] = (name, (int(fields[11]) + int(fields[12])) / tick, switches)
    return out


def run(command, seconds, ends_itself, server, per_thread=None, label=""):
    before = proc_usage(server)
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    if per_thread is not None and seconds > 3:
        # The steady state only: from 1 s in to 1 s before the end.
        time.sleep(1.0)
        first = threads(child.pid)
        time.sleep(seconds - 2.0)
        last = threads(child.pid)
        span = seconds - 2.0
        for index, (task, (name, cpu, switches)) in enumerate(sorted(first.items(),
                                                                     key=lambda t: int(t[0]))):
            if task in last:
                per_thread.setdefault(f"{label}: {index} {name}", []).append(
                    ((last[task][1] - cpu) / span * 100, (last[task][2] - switches) / span))
    if not ends_itself:
        time.sleep(seconds)
        child.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    after = proc_usage(server)
    if not ends_itself:
        status = 0
    if status != 0:
        sys.exit(f"{command[0]} failed: status {status}")
    per_minute = 60.0 / seconds
    return {
        "cpu": (usage.ru_utime + usage.ru_stime) * per_minute,
        "wakeups": (usage.ru_nvcsw + usage.ru_nivcsw) / seconds,
        "server_cpu": (after[0] - before[0]) * per_minute,
        "server_wakeups": (after[1] - before[1]) / seconds,
        "wall": wall,
    }


def main():
    probes = sys.argv[1].split(",")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    source = os.environ.get("VORMEL_TEST_SOURCE", "vmic")
    server = server_pid()
    subjects = {}
    for index, probe in enumerate(probes):
        subjects[f"listening path {index}" if len(probes) > 1 else "listening path"] = (
            [probe, str(seconds)], True)
    subjects.update({
        "parec": (["parec", "--raw", "-d", source], False),
        "parec 10 ms": (["parec", "--raw", "-d", source, "--latency-msec=10"], False),
    })
    results = {name: [] for name in subjects}
    per_thread = {}
    for round_index in range(rounds):
        names = list(subjects)
        if round_index % 2:
            names.reverse()
        for name in names:
            command, ends_itself = subjects[name]
            results[name].append(run(command, seconds, ends_itself, server,
                                     per_thread if name.startswith("listening") else None,
                                     name))
    floor = statistics.median(r["cpu"] + r["server_cpu"] for r in results["parec"])
    print(f"{rounds} rounds of {seconds:g} s each; medians; CPU in s per audio minute")
    print(f"{'subject':18} {'cpu':>7} {'wake/s':>8} {'server':>7} {'srv w/s':>8} "
          f"{'total':>7} {'x parec':>8}")
    for name, runs in results.items():
        def median(key):
            return statistics.median(r[key] for r in runs)
        total = statistics.median(r["cpu"] + r["server_cpu"] for r in runs)
        print(f"{name:18} {median('cpu'):7.3f} {median('wakeups'):8.1f} "
              f"{median('server_cpu'):7.3f} {median('server_wakeups'):8.1f} "
              f"{total:7.3f} {total / floor:8.2f}")
    print("listening path per thread (steady state, medians): % CPU, wake-ups/s")
    for key, samples in sorted(per_thread.items()):
        print(f"  {key:40} {statistics.median(c for c, _ in samples):6.2f} "
              f"{statistics.median(w for _, w in samples):8.1f}")


main()
