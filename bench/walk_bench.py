#!/usr/bin/env python3
"""Times the listing, /BIN and /DIFF of a Release build against plain tools
that write or read the same bytes, pair by pair, and prints each ratio with
its goal.

usage: walk_bench.py CORVELAN WORKDIR

Environment: BENCH_SIZES (MiB, default "1 8 64"), BENCH_COUNTS (files,
default "2 5 10"), BENCH_RUNS (pairs per case, default 9).
"""
import os
import statistics
import sys
import time

MIB = 1 << 20
# /DIFF meets a difference this often, so that it mostly walks equal bytes
# and cmp -l has a few lines to print.
DIFF_STRIDE = 64 * 1024


def spawn(argv, stdin_fd, stdout_fd):
    actions = [(os.POSIX_SPAWN_DUP2, stdout_fd, 1)]
    if stdin_fd is not None:
        actions.append((os.POSIX_SPAWN_DUP2, stdin_fd, 0))
    actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)


def run(pipeline, out):
    """Runs a pipeline of commands (argv lists) into the file `out`; gives its
    wall seconds. The file is emptied before the clock starts: freeing what
    the command before wrote is no part of this one's time."""
    sink = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.perf_counter()
    pids, stdin_fd = [], None
    for i, argv in enumerate(pipeline):
        last = i == len(pipeline) - 1
        read_end, write_end = (None, sink) if last else os.pipe()
        pids.append(spawn(argv, stdin_fd, write_end))
        if stdin_fd is not None:
            os.close(stdin_fd)
        if not last:
            os.close(write_end)
        stdin_fd = read_end
    for pid in pids:
        os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(sink)
    return elapsed


def pair(ours, theirs, out, runs):
    """Our command and the yardstick in turn, after one warm-up each: the
    median of each time and of the ratios pair by pair."""
    ours_t, theirs_t, ratios = [], [], []
    for i in range(runs + 1):
        a = run(ours, out)
        b = run(theirs, out)
        if i > 0:
            ours_t.append(a)
            theirs_t.append(b)
            ratios.append(a / b)
    return statistics.median(ours_t), statistics.median(theirs_t), statistics.median(ratios)


def peak_mib(argv):
    """Peak resident memory of one run, from /usr/bin/time (Debian package
    'time'): a child of this script would count the script's own memory."""
    report_file = argv[-1] + ".time"
    run([["/usr/bin/time", "-f", "%M", "-o", report_file] + argv], os.devnull)
    with open(report_file) as f:
        kib = int(f.read().split()[-1])
    os.remove(report_file)
    return kib / 1024


def report(name, yardstick, times, goal):
    ours, theirs, ratio = times
    verdict = "" if goal is None else ("meets" if ratio <= goal else "MISSES")
    goal_text = "(no goal)" if goal is None else f"(goal <= {goal})"
    print(f"{name:<40} corvelan {ours:7.3f} s   {yardstick:<18} {theirs:7.3f} s"
          f"   ratio {ratio:5.2f}   {goal_text} {verdict}", flush=True)


def make_data(work, sizes, most_files):
    for mib in sizes:
        folder = os.path.join(work, f"{mib}mib")
        os.makedirs(folder, exist_ok=True)
        data = bytearray(os.urandom(mib * MIB))
        for k in range(most_files):
            with open(os.path.join(folder, f"same{k}.bin"), "wb") as f:
                f.write(data)
        for p in range(12345, len(data), DIFF_STRIDE):
            data[p] ^= 0x5A
        with open(os.path.join(folder, "changed.bin"), "wb") as f:
            f.write(data)


def main():
    corvelan, work = sys.argv[1], sys.argv[2]
    sizes = [int(s) for s in os.environ.get("BENCH_SIZES", "1 8 64").split()]
    counts = [int(n) for n in os.environ.get("BENCH_COUNTS", "2 5 10").split()]
    runs = int(os.environ.get("BENCH_RUNS", "9"))
    print(f"Making test data: files of {', '.join(map(str, sizes))} MiB in {work}", flush=True)
    make_data(work, sizes, max(counts))
    common = [corvelan, "/NOHEAD", "/NOCFG", "/GOTO0"]
    cat, cmp = "/bin/cat", "/usr/bin/cmp"
    listing = os.path.join(work, "listing.txt")
    medians = {}
    for dest, dest_name in ((os.devnull, "/dev/null"), (os.path.join(work, "out"), "a file")):
        for mib in sizes:
            folder = os.path.join(work, f"{mib}mib")
            same = [os.path.join(folder, f"same{k}.bin") for k in range(max(counts))]
            changed = os.path.join(folder, "changed.bin")
            for n in counts:
                files = same[:n]
                where = f"{n} files of {mib} MiB to {dest_name}"
                run([common + ["/NOPAS", "--"] + files], listing)
                t = pair([common + ["/NOPAS", "--"] + files], [[cat, listing]], dest, runs)
                report(f"listing, {where}", "cat of its listing", t, 1.2)
                medians[("listing", dest_name, mib, n)] = t[0]
                os.remove(listing)
                t = pair([common + ["/BIN", "/NOPAS", "--"] + files], [[cat] + files], dest, runs)
                report(f"/BIN, {where}", "cat of the files", t, 1.5)
                medians[("/BIN", dest_name, mib, n)] = t[0]
                t = pair([common + ["/DIFF", "--", changed] + same[:n - 1]],
                               [[cmp, "-l", same[0], changed], [cat]], dest, runs)
                report(f"/DIFF, {where}", "cmp -l pair | cat", t, 1.05 if n == 2 else None)
                medians[("/DIFF", dest_name, mib, n)] = t[0]
    print("Growth of corvelan's median time (linear: as the bytes, at most as the files):")
    for (mode, dest_name, mib, n), seconds in medians.items():
        if mib == sizes[0] or n != counts[0]:
            continue
        smaller = sizes[sizes.index(mib) - 1]
        ratio = seconds / medians[(mode, dest_name, smaller, n)]
        print(f"  {mode:<8} to {dest_name:<10} {smaller} -> {mib} MiB, {n} files: "
              f"x{ratio:5.2f} (bytes x{mib // smaller})")
    for (mode, dest_name, mib, n), seconds in medians.items():
        if n == counts[0]:
            continue
        ratio = seconds / medians[(mode, dest_name, mib, counts[0])]
        print(f"  {mode:<8} to {dest_name:<10} {mib} MiB, {counts[0]} -> {n} files: "
              f"x{ratio:5.2f} (files x{n / counts[0]:.1f})")

    tiny = [os.path.join(work, f"tiny{k}.bin") for k in range(2)]
    for path in tiny:
        with open(path, "wb") as f:
            f.write(os.urandom(100))
    ours, theirs, _ = pair([common + ["/NOPAS", "--"] + tiny], [["/bin/true"]], os.devnull, 31)
    over = ours - theirs
    print(f"{'start-up: a run over two 100-byte files':<40} corvelan {ours * 1000:6.2f} ms"
          f"   /bin/true {theirs * 1000:6.2f} ms   over it {over * 1000:5.2f} ms"
          f"   (goal <= 1.5 ms) {'meets' if over <= 0.0015 else 'MISSES'}")

    if not os.path.exists("/usr/bin/time"):
        print("peak memory: /usr/bin/time not found (Debian package 'time'), not measured")
        return
    folder = os.path.join(work, f"{sizes[-1]}mib")
    same = [os.path.join(folder, f"same{k}.bin") for k in range(max(counts))]
    files = same[:max(counts)]
    peak = max(peak_mib(common + args) for args in (
        ["/NOPAS", "--"] + files, ["/BIN", "/NOPAS", "--"] + files,
        ["/DIFF", "--", os.path.join(folder, "changed.bin")] + same[:max(counts) - 1],
        ["/NOPAS", "--"] + tiny))
    print(f"{'peak memory of these runs':<40} {peak:.2f} MiB   (goal <= 8 MiB) "
          f"{'meets' if peak <= 8 else 'MISSES'}")


if __name__ == "__main__":
    main()
