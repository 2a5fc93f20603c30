#!/usr/bin/python3
"""The real window under a running X server and window manager (bench/window-run.sh starts them).

  window_bench.py time PROGRAM FOLDER COUNT RUNS
      Wall time from the click on "start" to the last of COUNT results in FOLDER/vysledek_obralec,
      the best of RUNS runs (size 800, the other settings as the program's defaults; the result
      folder is not opened). Prints "best SECONDS" and each run's time.
  window_bench.py ping PROGRAM FOLDER SIZE
      Starts a run at SIZE over FOLDER and sends the window _NET_WM_PING every 20 ms until the
      run's results are there; prints how many pings were sent and the longest wait for an
      answer ("pings N longest SECONDS").
"""
import os
import select
import subprocess
import sys
import time

from Xlib import X, display, protocol

TITLE = "program pro hromadnou"
RESULT = "vysledek_obralec"


def write_settings(program, size):
    # The settings file beside the executable, as the program reads it.
    with open(os.path.join(os.path.dirname(program), "obralnik.ini"), "w") as f:
        f.write(f"[imagesetup]\nvelikost_obrazku={size}\notevritvex=0\n")


def results(folder):
    try:
        return [n for n in os.listdir(os.path.join(folder, RESULT)) if not n.startswith(".")]
    except FileNotFoundError:
        return []


def find_window(title):
    for _ in range(200):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        if out:
            return int(out[0])
        time.sleep(0.05)
    raise SystemExit("window_bench: no main window")


class Program:
    def __init__(self, program, folder, size):
        write_settings(program, size)
        subprocess.run(["rm", "-rf", os.path.join(folder, RESULT)], check=True)
        self.process = subprocess.Popen([program], cwd=folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.window = find_window(TITLE)
        time.sleep(0.7)  # shown, centred and active
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.window)],
                       capture_output=True)

    def click_start(self):
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), "40", "17",
                        "click", "1"], check=True)

    def end(self):
        self.process.kill()
        self.process.wait()


def time_runs(program, folder, count, runs):
    times = []
    for _ in range(runs):
        p = Program(program, folder, 800)
        start = time.monotonic()
        p.click_start()
        while len(results(folder)) < count:
            time.sleep(0.002)
        times.append(time.monotonic() - start)
        p.end()
    print("best %.3f" % min(times))
    print("runs " + " ".join("%.3f" % t for t in times))


def ping(program, folder, size):
    count = len([n for n in os.listdir(folder) if n.lower().endswith(".jpg")])
    p = Program(program, folder, size)
    d = display.Display()
    root = d.screen().root
    # The answer goes to the root window, for those who listen to its structure (Qt's mask).
    root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
    protocols = d.intern_atom("WM_PROTOCOLS")
    net_wm_ping = d.intern_atom("_NET_WM_PING")
    window = d.create_resource_object("window", p.window)
    p.click_start()
    sent = 0
    longest = 0.0
    stamp = 1000
    while True:
        done = len(results(folder)) >= count
        stamp += 1
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [net_wm_ping, stamp, p.window, 0, 0]))
        window.send_event(event, event_mask=0)
        d.flush()
        sent += 1
        asked = time.monotonic()
        answered = False
        while not answered:
            if not d.pending_events():
                select.select([d.fileno()], [], [], 1.0)
            while d.pending_events():
                e = d.next_event()
                if (e.type == X.ClientMessage and e.client_type == protocols and
                        e.data[1][0] == net_wm_ping and e.data[1][1] == stamp):
                    answered = True
            if time.monotonic() - asked > 30:
                raise SystemExit("window_bench: no answer to a ping in 30 s")
        longest = max(longest, time.monotonic() - asked)
        if done:
            break
        time.sleep(0.02)
    p.end()
    print("pings %d longest %.3f" % (sent, longest))


if __name__ == "__main__":
    if sys.argv[1] == "time":
        time_runs(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "ping":
        ping(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        raise SystemExit(__doc__)
