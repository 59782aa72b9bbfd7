"""The benchmark scripts' start of `quarn-launcher --serve` (on PYTHONPATH from the script)."""
import re
import subprocess
import sys


def start_serving(launcher, env=None):
    """Starts --serve on a free port; returns the process, its port and its token once it has
    printed its address."""
    server = subprocess.Popen([launcher, "--serve", "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    url = ""
    while "#token=" not in url:
        url = server.stdout.readline()
        if not url:
            server.wait()
            sys.exit("--serve printed no address")
    m = re.search(r"http://127\.0\.0\.1:(\d+)/\S*#token=([0-9a-f]+)", url)
    return server, int(m.group(1)), m.group(2)
