#!/usr/bin/env bash
# The built standalone played live as a guitarist plays it, on a virtual sound card: the guitar phrase looped into one
# null sink of a sound server of its own, whose monitor is the standalone's input, and the standalone's output into
# a second null sink, recorded for the seconds given; the window on a virtual X server under a window manager, open or
# minimised, drawn by OpenGL in software; "moving" keeps it open with the mouse moved over it every 50 ms, as a
# guitarist working the window does. The standalone, the sound server and the phrase's player run on the two least busy
# of the processors the script may use (taskset -c 12-14 scripts/live-standalone.sh keeps them there). Prints the
# processor time the standalone took (by thread), the output's holes (runs of zero samples the input did not hold:
# 128 zeros are a block the audio lost, a click; longer ones silences), in all and in every 30 s, the periods the
# device played twice to make up for periods its playback lost, the buffer latency the sound server gave the output
# stream in every 30 s (the margin its queue held), the audio thread's gaps (half a second or more in which it did not
# run) and the late blocks the Neural Amp logged.
# Usage: scripts/live-standalone.sh [open|moving|minimised] [seconds] [patch] [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-open}"
seconds="${2:-30}"
patch="$(realpath "${3:-$root/examples/effects/neuralamp.patch}")"
build="${4:-${QUORVANE_BUILD_DIR:-$root/build}}"
app="$(find "$build/plugin" -type f -path '*/Standalone/Tavrel 3' | head -n 1)"
phrase="$build/examples/guitar-phrase.wav"
[ -x "$app" ] && [ -e "$phrase" ] || { echo "live-standalone: build Tavrel3_Standalone and example_recordings first" >&2; exit 2; }
case "$mode" in open|moving|minimised) ;; *) echo "live-standalone: open, moving or minimised, not $mode" >&2; exit 2;; esac
version="$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cpus="$(python3 - <<'PY'
import os, time
def idle():
    result = {}
    for line in open("/proc/stat"):
        if line.startswith("cpu") and line[3].isdigit():
            fields = line.split()
            values = list(map(int, fields[1:]))
            result[int(fields[0][3:])] = (sum(values), values[3] + values[4])
    return result
before = idle(); time.sleep(2); after = idle()
usable = os.sched_getaffinity(0)
busy = {c: 1 - (after[c][1] - before[c][1]) / max(1, after[c][0] - before[c][0]) for c in before if c in usable}
print(",".join(str(c) for c in sorted(busy, key=busy.get)[:2]))
PY
)"
echo "processors $cpus, window $mode, $seconds s of ${patch#"$root/"}, load $(cut -d ' ' -f 1-3 /proc/loadavg)"

# The X server picks a free display and names it.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$work/manager"
HOME="$work/manager" openbox --sm-disable > /dev/null 2>&1 &
pids+=($!)

# The standalone opens its sound card at 44.1 kHz, where the sinks run too: no resampling smears a lost block.
mkdir -p "$work/pulse/pulse" "$work/pulse-config/pulse"
echo "default-sample-rate = 44100" > "$work/pulse-config/pulse/daemon.conf"
XDG_CONFIG_HOME="$work/pulse-config" taskset -c "$cpus" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr --log-level=error \
    "--load=module-null-sink sink_name=guitar rate=44100 channels=1 format=float32le" \
    "--load=module-null-sink sink_name=out rate=44100 channels=2 format=float32le" \
    "--load=module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" 2> /dev/null &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
(while true; do taskset -c "$cpus" paplay --device=guitar "$phrase"; done) > /dev/null 2>&1 &
pids+=($!)

# As a user who accepted this version's agreement and last had the patch open.
mkdir -p "$work/data/EULA/Tavrel 3" "$work/home/.config"
echo "EULA accepted by live-standalone" > "$work/data/EULA/Tavrel 3/$version.txt"
python3 - "$patch" > "$work/home/.config/Tavrel 3.settings" <<'PY'
import sys
# juce::MemoryBlock::toBase64Encoding: the size, a dot and six bits a character, least significant bits first.
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
state = b"com.quorvane.tavrel.patch : " + sys.argv[1].encode() + b"\0"
bits = int.from_bytes(state, "little")
encoded = "".join(table[(bits >> (6 * i)) & 63] for i in range((len(state) * 8 + 5) // 6))
print('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="filterState" val="%d.%s"/>\n</PROPERTIES>'
      % (len(state), encoded))
PY
log="$work/data/Tavrel Log Standalone.txt"
PULSE_SINK=out PULSE_SOURCE=guitar.monitor QUORVANE_DATA_DIR="$work/data" HOME="$work/home" \
    taskset -c "$cpus" "$app" > "$work/app.txt" 2>&1 &
standalone=$!
pids+=($standalone)
for _ in $(seq 600); do grep -q "Loaded Patch: " "$log" 2> /dev/null && break; sleep 0.1; done
grep -q "Loaded Patch: $patch" "$log" 2> /dev/null || { echo "live-standalone: the patch did not load" >&2; exit 1; }
grep "Preparing to play: " "$log" | tail -n 1
sleep 4

if [ "$mode" = minimised ]; then
    # As the window manager's button does: every window it manages is asked to become an icon.
    python3 - <<'PY'
import ctypes, ctypes.util
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XInternAtom.restype = ctypes.c_ulong
display = ctypes.c_void_p(x.XOpenDisplay(None))
root = ctypes.c_ulong(x.XDefaultRootWindow(display))
kind, size, count, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
x.XGetWindowProperty(display, root, ctypes.c_ulong(x.XInternAtom(display, b"_NET_CLIENT_LIST", 0)), 0, 1024, 0,
                     ctypes.c_ulong(33), ctypes.byref(kind), ctypes.byref(size), ctypes.byref(count),
                     ctypes.byref(after), ctypes.byref(data))
windows = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
for i in range(count.value):
    x.XIconifyWindow(display, ctypes.c_ulong(windows[i]), x.XDefaultScreen(display))
x.XSync(display, 0)
print("minimised %d window(s)" % count.value)
PY
    sleep 2
fi
if [ "$mode" = moving ]; then
    # The mouse goes round the window's inside, a step every 50 ms, so that every frame has the user's input. The
    # window is the standalone's largest: a menu or tooltip may show and go while it is looked for.
    WIDTH=0
    for _ in $(seq 100); do
        for candidate in $(xdotool search --onlyvisible --pid "$standalone" --name 'Tavrel 3' 2> /dev/null); do
            geometry="$(xdotool getwindowgeometry --shell "$candidate" 2> /dev/null)" || continue
            size="$(eval "$geometry"; echo "$WIDTH")"
            [ "$size" -gt "$WIDTH" ] && eval "$geometry"
        done
        [ "$WIDTH" -ge 400 ] && break
        sleep 0.1
    done
    [ "$WIDTH" -ge 400 ] || { echo "live-standalone: the window was not found" >&2; exit 1; }
    (step=0; while true; do
        xdotool mousemove "$((X + WIDTH * (10 + (step * 7) % 80) / 100))" "$((Y + HEIGHT * (10 + (step * 3) % 80) / 100))"
        step=$((step + 1)); sleep 0.05
    done) > /dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi

threads() {
    for task in /proc/$standalone/task/*; do
        read -r -a stat < <(sed 's/^.*) //' "$task/stat")
        echo "$(cat "$task/comm")	$((stat[11] + stat[12]))"
    done
}
# The audio thread's run time, read every 10 ms: a gap is a stretch in which it did not run at all.
python3 - "$standalone" "$work/gaps" <<'PY' &
import os, sys, time
pid, out = sys.argv[1], sys.argv[2]
tasks = [t for t in os.listdir("/proc/%s/task" % pid)
         if open("/proc/%s/task/%s/comm" % (pid, t)).read().strip() in ("Tavrel audio", "JUCE ALSA")]
# A gap is counted from the first reading to the last that found the run time unchanged, so that the sampler's own
# delays on a loaded machine count for nothing.
gaps, last, first, still = [], None, 0.0, 0.0
try:
    while not os.path.exists(out + ".stop"):
        now = time.monotonic()
        ran = tuple(open("/proc/%s/task/%s/schedstat" % (pid, t)).read().split()[0] for t in tasks)
        if ran != last:
            if still - first >= 0.5:
                gaps.append(still - first)
            last, first = ran, now
        still = now
        time.sleep(0.01)
except OSError:
    pass
if still - first >= 0.5:
    gaps.append(still - first)
open(out, "w").write("%d\n%s\n" % (len(tasks), " ".join("%.2f" % g for g in gaps)))
PY
gapper=$!
threads > "$work/before"
logged="$(stat -c %s "$log")"
# The margin the standalone's output stream holds in the sound server, every second from the recording's start.
(start=$(date +%s); while true; do
    pactl list sink-inputs 2> /dev/null | awk -v pid="$standalone" -v at="$(($(date +%s) - start))" '
        /^Sink Input #/ { latency = "" } /Buffer Latency:/ { latency = $3 }
        /application.process.id = / { gsub(/"/, "", $3); if ($3 == pid && latency != "") print at, latency }'
    sleep 1
done) >> "$work/latency" 2> /dev/null &
sampler=$!
pids+=($sampler)
# The input as the standalone hears it, recorded beside the output, tells the input's own silences.
timeout "$seconds" parecord --device=guitar.monitor --rate=44100 --channels=1 --format=float32le --raw "$work/in.raw" &
input=$!
timeout "$seconds" parecord --device=out.monitor --rate=44100 --channels=1 --format=float32le --raw "$work/out.raw" || true
wait "$input" || true
kill "$sampler" 2> /dev/null || true
threads > "$work/after"
touch "$work/gaps.stop"
wait "$gapper" || true
tail -c +"$((logged + 1))" "$log" > "$work/log"

python3 - "$work" "$seconds" <<'PY'
import array, collections, os, re, sys
work, seconds = sys.argv[1], float(sys.argv[2])
ticks = os.sysconf("SC_CLK_TCK")
def load(name):
    by = collections.Counter()
    for line in open(os.path.join(work, name)):
        thread, count = line.rsplit("\t", 1)
        by[re.sub(r"[0-9]+$", "N", thread)] += int(count)
    return by
before, after = load("before"), load("after")
used = {k: (after[k] - before.get(k, 0)) / ticks / seconds for k in after}
print("processors used by the standalone: %.2f (%s)" % (sum(used.values()), ", ".join(
    "%s %.2f" % (k, v) for k, v in sorted(used.items(), key=lambda i: -i[1])[:4])))

def zero_runs(name):
    samples = array.array("f")
    samples.frombytes(open(os.path.join(work, name), "rb").read())
    runs, start = [], None
    for i, value in enumerate(samples):
        if value == 0.0:
            if start is None:
                start = i
        elif start is not None:
            runs.append((start, i - start))
            start = None
    return len(samples), runs
# The first second settles. A run of zeros the input held as long near the same time (the phrase's silences and the
# gaps between its plays) is the input's own, which a chain may pass on; the two recordings start a moment apart.
length, output = zero_runs("out.raw")
_, heard = zero_runs("in.raw")
def own(start, run):
    return any(abs(start - s) < 22050 and run <= r for s, r in heard)
holes = [(start, run) for start, run in output if start >= 44100 and not own(start, run)]
clicks = sum(1 for _, run in holes if run == 128)
lengths = collections.Counter(run for _, run in holes)
longest = max((run for _, run in holes), default=0)
late = sum(int(n) for n in re.findall(r"underflow \(([0-9]+) block", open(os.path.join(work, "log")).read()))
tasks, gaps = open(os.path.join(work, "gaps")).read().split("\n")[:2]
print("output: %.1f s, %d holes (%d of exactly 128 zero samples, the longest %.3f s; by length: %s), "
      "%d late blocks logged by the Neural Amp"
      % ((length - 44100) / 44100.0, len(holes), clicks, longest / 44100.0,
         ", ".join("%dx%d" % (n, run) for run, n in sorted(lengths.items())) or "none", late))
# A period the device writes twice, for one its playback lost, is 128 samples that are the 128 before them again, which
# nothing else the chain plays ever is.
samples = array.array("f")
samples.frombytes(open(os.path.join(work, "out.raw"), "rb").read())
repeats, same = 0, 0
for i in range(128, len(samples)):
    same = same + 1 if samples[i] == samples[i - 128] and samples[i] != 0.0 else 0
    repeats += same == 128
print("periods played twice: %d" % repeats)
# Whether the holes come more often the longer it plays: those of each 30 s (the last part may be shorter).
bins = collections.Counter(int(start // (30 * 44100)) for start, _ in holes)
parts = int(-(-length // (30 * 44100)))
print("holes per 30 s: %s" % ", ".join(str(bins[i]) for i in range(parts)))
if length >= 120 * 44100:
    print("holes in the first minute %d, in the last minute %d" % (
        sum(1 for start, _ in holes if start < 60 * 44100),
        sum(1 for start, _ in holes if start >= length - 60 * 44100)))
# A look lands anywhere in the server's cycle, which takes a period or two at a time: the mean of each 30 s's looks
# is the margin the queue held then.
latencies = collections.defaultdict(list)
if os.path.exists(os.path.join(work, "latency")):
    for line in open(os.path.join(work, "latency")):
        at, usec = line.split()
        latencies[int(at) // 30].append(int(usec) / 1000.0)
if latencies:
    means = [sum(latencies[i]) / len(latencies[i]) for i in sorted(latencies)]
    print("output stream's buffer latency, the mean of each 30 s (ms): %s; at the start %.1f, at the end %.1f" % (
        ", ".join("%.1f" % m for m in means), means[0], means[-1]))
print("audio thread: %d gaps of 0.5 s or more%s" % (len(gaps.split()), (" (" + ", ".join(g + " s" for g in gaps.split()) + ")")
      if gaps.split() else "") + ("" if tasks == "1" else ", %s audio threads found" % tasks))
PY
