"""Runs the real service executable for black-box tests.

Each `Service` gets a temporary folder holding bin/corvex-service (a copy of the built
executable), Resources/custom.txt (signed with the test key, naming an application of its own so
that parallel runs never share /tmp/<app>) and home/ (its HOME). The service runs inside a
private network namespace with only loopback up; the Unix socket is reached through the file
system from outside. Everything a test starts is stopped and removed by `Run.close`, also when the
test fails.

A test whose service can reach for the network (a proxy or option change starts the probes) runs
it in a `peers.TestNet`: a network and mount namespace of its own, held by a sleeping process, with
the documentation addresses of the built-in servers on its loopback and optionally a hosts file of
the test's own over /etc/hosts. The service and the test's peers (see peers.py) enter it with
nsenter, so the probes meet only the peers the test started there.

Scripts call `main(cases)`: the command line is the executable, the signing tool, the key seed,
the public key the executable was built with, and the test key's public key file.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

import ipc_frames
import peers
from peers import TestNet, unshare_works, wait_for

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests
STARTUP_TIMEOUT = peers.STARTUP_TIMEOUT


class Skip(Exception):
    pass


class Config:
    def __init__(self, argv):
        self.exe, self.sign_tool, self.seed, built_key, test_key_file = argv[1:6]
        # The relaunch command the executable was built with, and the sample-message tool.
        self.relaunch_command = argv[6] if len(argv) > 6 else ""
        self.data_samples = argv[7] if len(argv) > 7 else None
        with open(test_key_file) as f:
            test_key = f.read().strip()
        self.uses_test_key = built_key.strip() == test_key


def status_kib(pid: int, field: str) -> int:
    """A KiB figure of the process's status file, such as VmRSS or VmHWM."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def rss_kib(pid: int) -> int:
    return status_kib(pid, "VmRSS")


class Service:
    """One service installation (folder, app name) that can be started as a process."""

    def __init__(self, run, app: str, custom=None):
        self.run = run
        self.app = app
        self.root = tempfile.mkdtemp(prefix="cvx-bb-")
        self.home = os.path.join(self.root, "home")
        self.exe = os.path.join(self.root, "bin", "corvex-service")
        self.proc = None
        try:
            self._install(run, app, custom)
        except BaseException:
            # The run never learns of a service that could not be set up: remove its folder
            # (a copy of the executable) here.
            shutil.rmtree(self.root, ignore_errors=True)
            raise

    def _install(self, run, app, custom):
        os.makedirs(os.path.join(self.root, "bin"))
        os.makedirs(os.path.join(self.root, "Resources"))
        os.makedirs(self.home)
        shutil.copy2(run.config.exe, self.exe)
        signed = subprocess.run([run.config.sign_tool, run.config.seed, json.dumps({"app-name": app, **(custom or {})})],
                                capture_output=True, text=True, check=True).stdout
        with open(os.path.join(self.root, "Resources", "custom.txt"), "w") as f:
            f.write(signed)

    @property
    def folder(self):
        return f"/tmp/{self.app}"

    @property
    def socket_path(self):
        return f"{self.folder}/ipc_service"

    @property
    def pid_path(self):
        return self.socket_path + ".pid"

    def start(self, env=None, preexec_fn=None, stdio=subprocess.DEVNULL, wait=True, args=(),
              net=None):
        """Starts the executable in `net` (a `TestNet`), or else in a network namespace of its own
        with only loopback up."""
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "CORVEX_LOG": "trace"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                full_env[name] = os.environ[name]
        full_env.update(env or {})
        if net is not None:
            argv = net.command([self.exe, *args])
        else:
            argv = peers.private_net_command([self.exe, *args])
        self.proc = subprocess.Popen(
            argv, env=full_env, preexec_fn=preexec_fn, stdin=stdio, stdout=stdio,
            stderr=None if stdio is subprocess.DEVNULL else stdio)
        self.run.processes.append(self.proc)
        if wait:
            self.wait_serving()
        return self

    def wait_serving(self):
        """Waits until the service holds its socket: it logs the start line and then writes its
        pid file once it listens. Nothing connects here, so a test sees only its own connections
        in the log."""
        ok = wait_for(lambda: self.proc.poll() is not None or (
            self.pid_file() == str(self.proc.pid) and "Started ipc_service server" in self.log_text()),
            STARTUP_TIMEOUT)
        if self.proc.poll() is not None:
            raise AssertionError(f"the service exited with {self.proc.returncode} at start")
        if not ok:
            raise AssertionError("the service did not write its pid file in time")

    def pid_file(self):
        try:
            with open(self.pid_path) as f:
                return f.read()
        except OSError:
            return None

    def connectable(self) -> bool:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(self.socket_path)
            return True
        except OSError:
            return False

    def connect(self, timeout=10.0) -> socket.socket:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.run.sockets.append(s)
        s.settimeout(timeout)
        s.connect(self.socket_path)
        return s

    def log_text(self) -> str:
        folder = os.path.join(self.home, "Library", "Logs", self.app, "service")
        text = ""
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), errors="replace") as f:
                    text += f.read()
        return text

    def log_text_without_names(self) -> str:
        """The log with the service's home and app name taken out: those hold random hex, in
        which a short secret of digits can appear by chance."""
        return self.log_text().replace(self.home, "").replace(self.app, "")

    def log_count(self, message: str) -> int:
        return sum(1 for line in self.log_text().splitlines() if message in line)

    def wait_log_count(self, message: str, count: int, timeout=10.0) -> int:
        wait_for(lambda: self.log_count(message) >= count, timeout)
        return self.log_count(message)

    def fd_count(self) -> int:
        """The number of descriptors the service process holds open."""
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def alive(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def exit_status(self, timeout=STARTUP_TIMEOUT) -> int:
        return self.proc.wait(timeout)

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def remove(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class Run:
    """What one test case started: services, extra processes, sockets; `close` ends them all."""

    def __init__(self, config: Config):
        self.config = config
        self.services = []
        self.processes = []
        self.sockets = []
        self.apps = []
        self.nets = []

    def net(self, hosts=None) -> TestNet:
        """A `TestNet` that `close` takes down after the services and processes in it."""
        net = TestNet(hosts)
        self.nets.append(net)
        return net

    def new_app(self) -> str:
        app = f"cvxbb-{uuid.uuid4().hex[:12]}"
        self.apps.append(app)
        return app

    def service(self, app=None, custom=None) -> Service:
        s = Service(self, app or self.new_app(), custom)
        self.services.append(s)
        return s

    def close(self):
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass
        for s in self.services:
            s.remove()
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        for net in self.nets:
            net.close()
        for app in self.apps:
            shutil.rmtree(f"/tmp/{app}", ignore_errors=True)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main(cases) -> int:
    config = Config(sys.argv)
    if not config.uses_test_key:
        print("SKIP: the executable was not built with the test key of tests/fixtures/custom_config "
              "(configure with -DCORVEX_CUSTOM_CONFIG_PUBLIC_KEY=<its test_public_key>, as "
              "scripts/test.sh does), so each run cannot get an app name of its own")
        return SKIP
    if not unshare_works():
        print("SKIP: unshare -n -m is refused here, so the service cannot run in a private "
              "network namespace")
        return SKIP
    failed = 0
    skipped = 0
    for case in cases:
        run = Run(config)
        started = time.monotonic()
        try:
            case(run)
            print(f"ok    {case.__name__} ({time.monotonic() - started:.2f} s)")
        except Skip as e:
            skipped += 1
            print(f"skip  {case.__name__}: {e}")
        except Exception:
            failed += 1
            print(f"FAIL  {case.__name__}")
            traceback.print_exc(file=sys.stdout)
            for s in run.services:
                print(f"--- log of {s.app} ({s.root}) ---\n{s.log_text()}")
        finally:
            run.close()
    if failed:
        return 1
    return SKIP if skipped == len(cases) else 0


def read_reply_or_eof(sock: socket.socket, timeout: float):
    """'eof' when the service closes the connection, 'reset' on a reset, 'open' when neither
    happens within `timeout`, or the bytes that came."""
    sock.settimeout(timeout)
    try:
        data = sock.recv(4096)
    except socket.timeout:
        return "open"
    except ConnectionResetError:
        return "reset"
    return "eof" if data == b"" else data


def send_and_finish(sock: socket.socket, data: bytes, timeout=10.0):
    """Sends `data`, ends the sending side and waits for the service to close its end, which it
    does only after it has read everything sent."""
    sock.sendall(data)
    sock.shutdown(socket.SHUT_WR)
    return read_reply_or_eof(sock, timeout)


def request(sock: socket.socket, message, timeout=10.0):
    """Sends one message (bytes, or a value written as compact JSON) and returns the reply's
    payload, or None when no reply comes within `timeout`."""
    if not isinstance(message, bytes):
        message = json.dumps(message, separators=(",", ":")).encode()
    sock.sendall(ipc_frames.frame(message))
    return next_reply(sock, timeout)


def next_reply(sock: socket.socket, timeout=10.0):
    sock.settimeout(timeout)
    try:
        return ipc_frames.read_frame(sock)
    except socket.timeout:
        return None


frame = ipc_frames.frame
header_announcing = ipc_frames.header_announcing
CLOSED_AT_BOUNDARY = "ipc '_service' connection closed: reset by the peer"
CLOSED_IN_FRAME = "ipc '_service' connection closed: bytes remaining on stream"
