#!/usr/bin/env python3
"""Where the real program puts a take, and how late monitoring is heard, on a PulseAudio null sink.

Starts a private Xvfb and a PulseAudio daemon (at real-time priority, as a desktop's runs) whose
48 kHz null sink's monitor is the program's input. The project is one clip with a click every
second. For each take it starts the real program (build/app/tessoral, no test variable set; as
--user, an ordinary user without real-time rights, when given) with that clip, presses the record
button, stops it after --seconds with the stop button, ends the program with SIGTERM and reads the take from
the copy it leaves (plistlib). Each click in the take is compared with where the project has it:

  first     the first click's error in ms (+ late, − early); a click before the take's first frame
            (a take placed a fraction of a millisecond late) is said, not measured
  spread    the smallest and largest error over the take's clicks (a hole moves what follows)
  echo      with --monitor: the delay of the monitored click after the project's, at the sink
            (min / median / max over the take), read from the sink's monitor

With --fresh-server each take also gets a new sound server (a first take after the server started).
This depends on timing: it is a measurement, not a CI test.

    scripts/record-placement.py [--takes 3] [--seconds 6] [--buffers MS] [--monitor] [--count-in S]
                                [--user NAME] [--fresh-server] [--build build] [--keep]
"""
import argparse, importlib, math, os, plistlib, pwd, shutil, signal, statistics, struct, subprocess, sys, threading, time

RATE = 48000
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load(name):
    """A module of the end-to-end tests (tests/app), whose helpers this measurement shares."""
    folder = os.path.join(ROOT, "tests", "app")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module(name)


def write_clicks(path, seconds):
    """Stereo 16-bit: a quiet 200-Hz tone with a 0.8 click of 24 samples at every whole second."""
    second = bytearray()
    for i in range(RATE):
        v = 0.8 if i < 24 else 0.05 * math.sin(2 * math.pi * 200 * i / RATE)
        s = int(32767 * v)
        second += struct.pack("<hh", s, s)
    size = len(second) * seconds
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
                + b"data" + struct.pack("<I", size))
        for _ in range(seconds):
            f.write(second)


def edges(samples, threshold, quiet_frames=240):
    """Frames where |x| first exceeds `threshold` after at least `quiet_frames` below it."""
    out, last = [], -quiet_frames - 1
    for i, v in enumerate(samples):
        if abs(v) > threshold:
            if i - last > quiet_frames:
                out.append(i)
            last = i
    return out


class SinkMonitor:
    """Records the sink's monitor (float32 stereo, left kept) for the whole run: keeps the sink
    awake, as a desktop's output is, and hears the monitored echo."""

    def __init__(self, socket):
        self.proc = subprocess.Popen(["parec", "--server=unix:" + socket, "-d", "tessoral_null.monitor", "--format=float32le",
                                      "--rate=%d" % RATE, "--channels=2", "--latency-msec=5", "--raw"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.left, self.lock = [], threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        rest, fd = b"", self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            data = rest + data
            usable = len(data) // 8 * 8
            rest = data[usable:]
            values = struct.unpack("<%df" % (usable // 4), data[:usable])
            with self.lock:
                self.left.extend(values[0::2])

    def mark(self):
        with self.lock:
            return len(self.left)

    def since(self, mark):
        with self.lock:
            return self.left[mark:]

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--takes", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=6.0)
    ap.add_argument("--buffers", default="", help="PULSE_LATENCY_MSEC for the program's streams")
    ap.add_argument("--monitor", action="store_true")
    ap.add_argument("--count-in", type=int, default=0)
    ap.add_argument("--user", help="run the program as this ordinary user")
    ap.add_argument("--fresh-server", action="store_true")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = ap.parse_args()

    e2e = load("end_to_end")
    recovery = load("recovery_end_to_end")
    run = e2e.Run(os.path.join(a.build, "app", "tessoral"))
    run.env.pop("TESSORAL_AUDIO", None)
    run.env.pop("QT_LOGGING_RULES", None)
    run.env["QT_LOGGING_RULES"] = "tessoral.status.info=true"  # the status line in the log: what the program says
    if a.buffers:
        run.env["PULSE_LATENCY_MSEC"] = a.buffers
    user = pwd.getpwnam(a.user) if a.user else None
    if user:
        os.chmod(run.scratch, 0o755)
        for base, dirs, files in os.walk(run.scratch):
            for n in dirs + files:
                os.chown(os.path.join(base, n), user.pw_uid, user.pw_gid)
        run.env.update(HOME=run.scratch, USER=a.user, LOGNAME=a.user)
    run.start_display()
    bed = os.path.join(run.scratch, "clicks.wav")
    write_clicks(bed, int(a.seconds) + a.count_in + 30)
    config = os.path.join(run.env["XDG_CONFIG_HOME"], "Tessoral")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Tessoral.conf"), "w") as f:
        f.write("[General]\ninput.device.uid=ALSA/tessoral_monitor\noutput.device.uid=ALSA/tessoral_out\n")
        f.write("record.monitor=%s\nrecord.monitor.level=0.5\nrecord.countdown=%d\n" % ("true" if a.monitor else "false", a.count_in))
    if user:
        for p in (config, os.path.join(config, "Tessoral.conf"), bed):
            os.chown(p, user.pw_uid, user.pw_gid)
    data = os.path.join(run.env["XDG_DATA_HOME"], "Tessoral")
    pulse = os.path.join(run.scratch, "pulse")
    os.makedirs(pulse, exist_ok=True)
    os.chmod(pulse, 0o755)

    server = sink = None

    def start_server():
        nonlocal server, sink
        server, socket = recovery.pulse_source(pulse, run.env)
        subprocess.run(["chrt", "-f", "-a", "-p", "20", str(server.pid)], check=False, stdout=subprocess.DEVNULL)
        os.chmod(pulse, 0o755)  # the server keeps its folder to itself; the program's user reads its ALSA setup there
        os.chmod(socket, 0o777)
        os.chmod(run.env["ALSA_CONFIG_PATH"], 0o644)
        sink = SinkMonitor(socket)

    def stop_server():
        if sink:
            sink.close()
        if server:
            server.terminate()
            server.wait()

    results = []
    try:
        start_server()
        for n in range(a.takes):
            if n and a.fresh_server:
                stop_server()
                start_server()
            time.sleep(1)
            for name in ("Recovery.tessoral", "Recovery.plist"):
                if os.path.exists(os.path.join(data, name)):
                    os.remove(os.path.join(data, name))
            log = open(os.path.join(run.scratch, "log%d.txt" % n), "w+b")
            extra = dict(user=user.pw_uid, group=user.pw_gid, extra_groups=[]) if user else {}
            process = subprocess.Popen([run.program, bed], env=run.env, stdout=log, stderr=subprocess.STDOUT, **extra)
            window = e2e.wait_for(lambda: run.xdotool("search", "--onlyvisible", "--pid", str(process.pid), check=False).split(),
                                  "the main window", 60)[0]
            e2e.wait_for(lambda: "Добавлено дорожек: 1" in e2e.text(log), "the clicks", 60)
            height = int(dict(l.split("=") for l in run.xdotool("getwindowgeometry", "--shell", window).split())["HEIGHT"])
            mark = sink.mark()
            run.xdotool("mousemove", "--window", window, "152", str(height - 58), "click", "1")  # the record button
            e2e.wait_for(lambda: "Запись поверх проекта" in e2e.text(log) or "занят" in e2e.text(log), "the recording", 60)
            time.sleep(a.seconds + a.count_in)
            run.xdotool("mousemove", "--window", window, "72", str(height - 58), "click", "1")  # the stop button
            said = e2e.wait_for(lambda: [l for l in e2e.text(log).splitlines() if "Запись добавлена" in l or "Не удалось" in l],
                                "the take", 120)[-1]
            heard = sink.since(mark)
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)
            with open(os.path.join(data, "Recovery.tessoral"), "rb") as f:
                tracks = plistlib.load(f)["tracks"]
            bed_track = [t for t in tracks if t["name"] == "clicks"][0]
            takes = [t for t in tracks if t["name"] != "clicks"]
            if not takes:
                print("take %d: no take: %s" % (n + 1, said))
                continue
            take = takes[0]
            left = struct.unpack("<%df" % (len(take["left"]) // 4), take["left"])
            # A click (0.8), not its monitored echo (the monitor level 0.5 of it, over the tone and
            # the echo's own echo: up to about 0.5), which comes the monitor's delay later.
            errors, seconds = [], []
            for i in edges(left, 0.6, quiet_frames=RATE // 2):
                at = take["start"] + i / RATE - bed_track["start"]
                errors.append((at - round(at)) * 1000)
                seconds.append(round(at))
            # A take placed a little late begins after the project's click at its first second: that
            # click is cut off (its echo is not it), and the take's first click is a second later.
            offset = take["start"] - bed_track["start"]
            first_due = math.ceil(offset - 0.002)
            cut = seconds and seconds[0] > first_due
            echo = []
            if a.monitor:
                clicks = edges(heard, 0.6)
                loud = edges(heard, 0.2, quiet_frames=48)
                for c in clicks:
                    after = [e for e in loud if c + 240 < e < c + RATE // 2]
                    if after:
                        echo.append((after[0] - c) * 1000 / RATE)
            line = "take %d: first %+.1f ms, spread %+.1f…%+.1f ms over %d clicks" % (
                n + 1, errors[0], min(errors), max(errors), len(errors)) if errors else "take %d: no click in the take" % (n + 1)
            if cut:
                line += " (the click at %d s lies before the take's first frame)" % first_due
            if echo:
                line += "; echo %.0f / %.0f / %.0f ms" % (min(echo), statistics.median(echo), max(echo))
            print(line + " | " + said.strip()[-160:], flush=True)
            print("    clicks: " + " ".join("%+.1f" % e for e in errors), flush=True)
            results.append(errors[0] if errors else float("nan"))
    finally:
        stop_server()
        if a.keep:
            print("scratch kept in", run.scratch)
            run.scratch = "/nonexistent"
        run.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
