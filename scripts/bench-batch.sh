#!/usr/bin/env bash
# Batches at scale: converts N short WAV inputs with `tessavid-cli -j 2` (Release build
# in build-bench) and prints the peak resident memory and the most files open at once,
# for a small and a large batch, with their ratio. Memory and open files must follow the
# conversions running at once, not the number of inputs.
#   BATCH_SMALL and BATCH_LARGE set the two batch sizes (default 10 and 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-bench
small=${BATCH_SMALL:-10}
large=${BATCH_LARGE:-5000}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DTESSAVID_SANITIZE=OFF -DTESSAVID_GUI=OFF -DTESSAVID_BENCH=ON >/dev/null
cmake --build "$build" --target tessavid-cli >/dev/null

exec python3 - "$build/bin/tessavid-cli" "$build/batch" "$small" "$large" <<'EOF'
import os, shutil, struct, subprocess, sys, time

cli, work, sizes = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3:]]

def wav(path, seconds=0.2, rate=8000):
    samples = int(seconds * rate)
    data = b"".join(struct.pack("<h", (i * 37 % 2000) - 1000) for i in range(samples))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)

def run(count):
    folder = os.path.join(work, str(count))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "in"))
    os.makedirs(os.path.join(folder, "out"))
    first = os.path.join(folder, "in", "a0.wav")
    wav(first)
    inputs = [first]
    for i in range(1, count):  # the same sound under many names
        name = os.path.join(folder, "in", "a%d.wav" % i)
        os.link(first, name)
        inputs.append(name)
    start = time.monotonic()
    child = subprocess.Popen([cli, "-q", "-j", "2", "--output-folder", os.path.join(folder, "out")] + inputs)
    peak_kib, peak_fds = 0, 0
    while child.poll() is None:
        try:
            with open("/proc/%d/status" % child.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak_kib = max(peak_kib, int(line.split()[1]))
            peak_fds = max(peak_fds, len(os.listdir("/proc/%d/fd" % child.pid)))
        except (FileNotFoundError, ProcessLookupError):
            pass
        time.sleep(0.01)
    seconds = time.monotonic() - start
    done = len([n for n in os.listdir(os.path.join(folder, "out")) if not n.endswith(".part")])
    shutil.rmtree(folder, ignore_errors=True)
    return peak_kib / 1024.0, peak_fds, seconds, done, child.returncode

results = {}
for count in sizes:
    mib, fds, seconds, done, status = run(count)
    results[count] = (mib, fds)
    print("%5d inputs, -j 2: peak RSS %6.1f MiB, at most %3d open files, %6.1f s (%.1f ms an input), "
          "%d outputs, exit %d" % (count, mib, fds, seconds, 1000 * seconds / count, done, status))
a, b = results[sizes[0]], results[sizes[-1]]
print("ratio %d/%d inputs: peak RSS %.2f, open files %.2f" % (sizes[-1], sizes[0], b[0] / a[0], b[1] / a[1]))
EOF
