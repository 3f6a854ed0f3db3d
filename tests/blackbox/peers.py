"""The network side of the black-box tests: private network namespaces and the peers a test runs
in them, each stopped by pid by the test itself.

`private_net_command` runs one program in a network namespace of its own with only loopback up.
A `TestNet` is a network and mount namespace held by a sleeping process, with the documentation
addresses of the built-in servers on its loopback and optionally a hosts file of the test's own;
the service and the peers enter it with nsenter. The peers: the test PKI (tests/support's
make_test_pki.py), stunnel4 services with its certificates, tinyproxy, coturn as a STUN server,
and the scripted peers of tests/peers (the fake rendezvous server and the STUN responder)."""
import json
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_SCRIPT = os.path.join(HERE, "..", "support", "make_test_pki.py")
FAKE_RENDEZVOUS = os.path.join(HERE, "..", "peers", "fake_rendezvous.py")
STUN_RESPONDER = os.path.join(HERE, "..", "peers", "stun_responder.py")
STARTUP_TIMEOUT = 30.0


def unshare_works() -> bool:
    try:
        return subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def wait_for(predicate, timeout=10.0, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def private_net_command(argv):
    """`argv` run in a network namespace of its own with only loopback up; unshare and sh exec in
    place, so the pid of the command is the program's."""
    return ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', *argv]


def start_ready(popen, argv, **kwargs):
    """Starts `argv` with `popen` and waits for the line "ready" on its standard output."""
    proc = popen(argv, stdout=subprocess.PIPE, **kwargs)
    line = proc.stdout.readline()
    if line.strip() != b"ready":
        raise AssertionError(f"{argv[:3]} did not start: {line!r}")
    return proc


class TestNet:
    """A private network and mount namespace (`unshare -n -m`) held by a process that sleeps in
    it. Loopback is up and carries the IPv4 and IPv6 documentation addresses below; with `hosts`
    (the text of a hosts file) that file is bind-mounted over /etc/hosts inside it. Processes
    started with `popen` run in it and are stopped by pid with the holder in `close`."""

    IPV4 = ["192.0.2.10", "198.51.100.10", "203.0.113.10"]
    IPV6 = ["2001:db8:1::1", "2001:db8:2::1", "2001:db8:3::1"]

    def __init__(self, hosts=None):
        self.dir = tempfile.mkdtemp(prefix="cvx-net-")
        # Readable by peers that run under another uid.
        os.chmod(self.dir, 0o755)
        self.processes = []
        steps = ["ip link set lo up"]
        steps += [f"ip addr add {a}/24 dev lo" for a in self.IPV4]
        # nodad: the addresses are usable at once, not after duplicate address detection.
        steps += [f"ip -6 addr add {a}/64 dev lo nodad" for a in self.IPV6]
        if hosts is not None:
            hosts_path = os.path.join(self.dir, "hosts")
            with open(hosts_path, "w") as f:
                f.write(hosts)
            os.chmod(hosts_path, 0o644)
            steps.append(f"mount --bind {hosts_path} /etc/hosts")
        script = " && ".join(steps) + " && echo ready && exec sleep infinity"
        self.holder = subprocess.Popen(["unshare", "-n", "-m", "sh", "-c", script],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        line = self.holder.stdout.readline()
        if line.strip() != b"ready":
            self.close()
            raise AssertionError(f"the test network could not be set up ({line!r})")

    @property
    def pid(self) -> int:
        return self.holder.pid

    def command(self, argv):
        """`argv` run inside the namespaces; nsenter execs it, so its pid is the program's."""
        return ["nsenter", f"--target={self.pid}", "--net", "--mount", "--", *argv]

    def popen(self, argv, **kwargs) -> subprocess.Popen:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(self.command(argv), **kwargs)
        self.processes.append(proc)
        return proc

    def run(self, argv, **kwargs) -> subprocess.CompletedProcess:
        """Runs a short command inside the namespaces and waits for it."""
        kwargs.setdefault("timeout", 30)
        return subprocess.run(self.command(argv), **kwargs)

    def listening(self, port: int) -> bool:
        """Whether a TCP socket listens on `port` in the namespace, read from the kernel's table
        of the holder's namespace (no connection is made)."""
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{self.pid}/net/{table}") as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        return False

    def udp_listening(self, address: str, port: int) -> bool:
        """Whether a UDP socket is bound to [`address`]:`port` in the namespace."""
        out = self.run(["ss", "-Hnul"], capture_output=True, text=True).stdout
        return f"[{address}]:{port}" in out

    def wait_listening(self, proc: subprocess.Popen, ports, what: str):
        """Waits until every port of `ports` listens; fails when `proc` ends first."""
        ok = wait_for(lambda: proc.poll() is not None or all(self.listening(p) for p in ports),
                      STARTUP_TIMEOUT)
        if not (ok and proc.poll() is None):
            raise AssertionError(f"{what} did not start listening on {ports}")

    def close(self):
        for proc in self.processes + [self.holder]:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.holder.stdout:
            self.holder.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def make_pki(net, leaves=()):
    """The test PKI in the folder of `net`, with the further leaves "STEM:KIND:HOST" of
    `leaves`; its folder."""
    folder = os.path.join(net.dir, "pki")
    subprocess.run(["/usr/bin/python3", PKI_SCRIPT, folder, *leaves], check=True,
                   stdin=subprocess.DEVNULL)
    return folder


class Stunnel:
    """stunnel4 in `net`, one service per (name, accept, connect, certificate stem, extra)."""

    def __init__(self, net, pki, services):
        config = os.path.join(net.dir, "stunnel.conf")
        self.log = os.path.join(net.dir, "stunnel.log")
        with open(config, "w") as f:
            f.write(f"foreground = yes\npid =\ndebug = 5\noutput = {self.log}\n")
            for name, accept, connect, stem, extra in services:
                f.write(f"[{name}]\naccept = {accept}\nconnect = {connect}\n"
                        f"cert = {pki}/{stem}.pem\nkey = {pki}/{stem}.key\n{extra}")
        proc = net.popen(["/usr/bin/stunnel4", config], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        net.wait_listening(proc, [int(s[1].rsplit(":", 1)[1]) for s in services], "stunnel4")

    def accepted(self, name) -> int:
        """Connections the service `name` accepted so far."""
        with open(self.log, errors="replace") as f:
            return f.read().count(f"Service [{name}] accepted connection")


def tinyproxy_config(port: int) -> str:
    """A tinyproxy on 127.0.0.1:`port` that lets 127.0.0.1 in."""
    return (f"User nobody\nGroup nogroup\nPort {port}\nListen 127.0.0.1\nTimeout 30\n"
            "MaxClients 10\nAllow 127.0.0.1\nLogLevel Info\n")


def start_tinyproxy(net, port: int) -> subprocess.Popen:
    """tinyproxy in `net` on 127.0.0.1:`port`, waited for until it listens."""
    config = os.path.join(net.dir, f"tinyproxy{port}.conf")
    with open(config, "w") as f:
        f.write(tinyproxy_config(port))
    proc = net.popen(["/usr/bin/tinyproxy", "-d", "-c", config], stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    net.wait_listening(proc, [port], "tinyproxy")
    return proc


def start_coturn(net, address: str, port: int):
    """coturn as a plain STUN server in `net` on [`address`]:`port`, its log, pid file and
    database in the folder of `net`, waited for until it listens; False when coturn is not
    installed."""
    if not os.path.exists("/usr/bin/turnserver"):
        return False
    with open(os.path.join(net.dir, "turn.log"), "w") as log:
        net.popen(["/usr/bin/turnserver", "-n", "--stun-only", "--no-cli", "--no-tls",
                   "--no-dtls", "--no-rfc5780", "-L", address, "-p", str(port),
                   "--log-file=stdout", "--pidfile", os.path.join(net.dir, "turn.pid"),
                   "--db", os.path.join(net.dir, "turndb")],
                  stdout=log, stderr=subprocess.STDOUT)
    if not wait_for(lambda: net.udp_listening(address, port), 30, 0.1):
        raise AssertionError("coturn does not listen")
    return True


def start_stun_responder(net, servers):
    """The scripted STUN responder in `net` with the servers of `servers` (see its script); the
    file where it records the requests."""
    script = os.path.join(net.dir, "stun.json")
    record = os.path.join(net.dir, "stun.jsonl")
    with open(script, "w") as f:
        json.dump({"servers": servers}, f)
    proc = net.popen(["/usr/bin/python3", STUN_RESPONDER, script, record], stdout=subprocess.PIPE)
    line = proc.stdout.readline()
    if not line.startswith(b"ready"):
        raise AssertionError(f"the responder did not start: {line!r}")
    return record


class Rendezvous:
    """The fake rendezvous server inside `net`, its connections read from its JSON log."""

    def __init__(self, net, listen, *args):
        # In the network's own folder, removed with it.
        self.log = os.path.join(net.dir, f"rendezvous-{len(os.listdir(net.dir))}.jsonl")
        open(self.log, "w").close()
        argv = ["/usr/bin/python3", FAKE_RENDEZVOUS, "--log", self.log, *args]
        for address in listen:
            argv += ["--listen", address]
        start_ready(net.popen, argv)

    def connections(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]
