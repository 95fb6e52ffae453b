"""Where the tool tests find the source and build trees, and the bundled test
server started as a child on a free loopback port."""

import os
import subprocess
import sys
import time

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BINARY_DIR = os.environ.get("ORVEL_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
SERVER = os.path.join(SOURCE_DIR, "tools", "testserver", "orvel_testserver.py")
SCENARIOS = os.path.join(SOURCE_DIR, "tools", "testserver", "scenarios")


class ServerProcess:
    """The test server run with the given options and "--port 0"; its log
    goes to server.log in folder and the port it took is in self.port."""

    def __init__(self, folder, options, deadline, start_deadline=None):
        port_file = os.path.join(folder, "port")
        self.deadline = deadline
        self.log = open(os.path.join(folder, "server.log"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--port-file", port_file] + list(options),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        until = time.monotonic() + (start_deadline or deadline)
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > until:
                raise RuntimeError("the test server did not start")
            time.sleep(0.01)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(self.deadline)
        self.log.close()
