"""The pid-file rules of the liveness probe, on the real executable: a stale pid, a pid of
another program, a live instance named with a "+" sign, a pid followed by a line break, and a
pid file naming the new service's own process id."""
import os
import socket
import subprocess
import sys

import harness
from harness import check


def listening_socket(path) -> socket.socket:
    """A server that takes connections on `path` (into its backlog): a probe that looked only
    at the socket would take it for a live service."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(16)
    return s


def prepare_folder(svc):
    os.makedirs(svc.folder, exist_ok=True)
    os.chmod(svc.folder, 0o777)


def write_pid(svc, text):
    with open(svc.pid_path, "w") as f:
        f.write(text)


def takes_over(run, svc, what):
    svc.start()
    check(svc.pid_file() == str(svc.proc.pid), f"{what}: pid file {svc.pid_file()!r}")
    log = svc.log_text()
    check(f"Started ipc_service server at path: {svc.socket_path}" in log, f"{what}: {log}")


def stale_pid_of_a_dead_process(run):
    svc = run.service()
    prepare_folder(svc)
    dead = subprocess.Popen(["true"])
    dead.wait()
    run.sockets.append(listening_socket(svc.socket_path))
    write_pid(svc, str(dead.pid))
    takes_over(run, svc, "dead pid")


def pid_of_another_program(run):
    svc = run.service()
    prepare_folder(svc)
    other = subprocess.Popen(["sleep", "60"])
    run.processes.append(other)
    run.sockets.append(listening_socket(svc.socket_path))
    write_pid(svc, str(other.pid))
    takes_over(run, svc, "another program")


def live_instance_with_plus_sign(run):
    first = run.service().start()
    write_pid(first, f"+{first.proc.pid}")
    second = run.service(app=first.app).start(wait=False)
    check(second.exit_status() == 0, f"second exit status {second.proc.returncode}")
    check(first.connectable(), "the first instance lost its socket")
    check(first.pid_file() == f"+{first.proc.pid}", "the pid file changed")


def pid_with_line_break_is_stale(run):
    first = run.service().start()
    write_pid(first, f"{first.proc.pid}\n")
    second = run.service(app=first.app).start()
    # The second one took the socket over, although the first still runs.
    check(second.alive() and first.alive(), "an instance ended")
    check(second.pid_file() == str(second.proc.pid), f"pid file {second.pid_file()!r}")
    check(second.log_count("Started ipc_service server") == 1, second.log_text())


def pid_file_naming_its_own_process(run):
    svc = run.service()
    prepare_folder(svc)
    gone = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    gone.bind(svc.socket_path)
    gone.close()  # the socket file stays, nobody listens

    def claim_own_pid():
        # Runs in the child just before exec: unshare and sh exec in place, so this is the pid
        # the service will have.
        with open(svc.pid_path, "w") as f:
            f.write(str(os.getpid()))

    svc.start(preexec_fn=claim_own_pid)
    check(svc.connectable(), "the service does not serve")
    check(svc.log_count("Started ipc_service server") == 1, svc.log_text())


if __name__ == "__main__":
    sys.exit(harness.main([stale_pid_of_a_dead_process, pid_of_another_program,
                           live_instance_with_plus_sign, pid_with_line_break_is_stale,
                           pid_file_naming_its_own_process]))
