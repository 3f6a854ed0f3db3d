"""Start-up of the real executable: its files and their modes, the start lines, descriptors 0-2
closed at start, a second instance, and a socket path too long to bind."""
import os
import stat
import subprocess
import sys

import harness
from harness import check


def files_and_modes(run):
    svc = run.service().start()
    folder = os.stat(svc.folder)
    check(stat.S_ISDIR(folder.st_mode) and stat.S_IMODE(folder.st_mode) == 0o777,
          f"folder mode {oct(folder.st_mode)}")
    sock = os.lstat(svc.socket_path)
    check(stat.S_ISSOCK(sock.st_mode) and stat.S_IMODE(sock.st_mode) == 0o777,
          f"socket mode {oct(sock.st_mode)}")
    pid = os.lstat(svc.pid_path)
    check(stat.S_ISREG(pid.st_mode) and stat.S_IMODE(pid.st_mode) == 0o777,
          f"pid file mode {oct(pid.st_mode)}")
    check(svc.pid_file() == str(svc.proc.pid), f"pid file holds {svc.pid_file()!r}")
    log = svc.log_text()
    for line in ("INFO [src/service.cpp:", "] Username: ",
                 "Background Admin service runtime is disabled by release gate",
                 f"Started ipc_service server at path: {svc.socket_path}"):
        check(line in log, f"log lacks {line!r}:\n{log}")
    name = os.path.join(svc.home, "Library", "Logs", svc.app, "service",
                        "corvex-service_rCURRENT.log")
    check(os.path.isfile(name), f"no current log file {name}")


def closed_standard_descriptors(run):
    svc = run.service()

    def close_stdio():
        for fd in (0, 1, 2):
            os.close(fd)

    svc.start(preexec_fn=close_stdio, stdio=None)
    fds = {}
    for fd in os.listdir(f"/proc/{svc.proc.pid}/fd"):
        fds[int(fd)] = os.readlink(f"/proc/{svc.proc.pid}/fd/{fd}")
    for fd in (0, 1, 2):
        check(fds.get(fd) == "/dev/null", f"descriptor {fd} is {fds.get(fd)}")
    sockets = [fd for fd, target in fds.items() if target.startswith("socket:")]
    check(sockets and min(sockets) > 2, f"socket descriptors {sockets}")
    check(svc.connectable(), "the service does not serve")


def second_instance(run):
    first = run.service().start()
    pid_before = first.pid_file()
    second = run.service(app=first.app)  # same app name, own folder and home
    second.start(wait=False)
    check(second.exit_status() == 0, f"second instance exit status {second.proc.returncode}")
    # The probe's connection reached the first instance, which saw it close unused.
    check(first.wait_log_count(harness.CLOSED_AT_BOUNDARY, 1) == 1, first.log_text())
    check(first.alive() and first.connectable(), "the first instance no longer serves")
    check(first.pid_file() == pid_before, "the pid file changed")
    log = second.log_text()
    for line in (f"Failed to start ipc_service server at path {first.socket_path}: "
                 "Address already in use (os error 98)",
                 "Failed to start ipc_service: Address already in use (os error 98)"):
        check(line in log, f"second log lacks {line!r}:\n{log}")


def info_records_disabled(run):
    first = run.service().start()
    second = run.service(app=first.app).start(env={"CORVEX_LOG": "error"}, wait=False)
    check(second.exit_status() == 0, f"exit status {second.proc.returncode}")
    lines = second.log_text().splitlines()
    check(len(lines) == 2 and all("] ERROR [" in line for line in lines),
          "with error records only, the log holds " + "\n".join(lines))


def path_too_long(run):
    app = run.new_app() + "x" * 80  # /tmp/<app>/ipc_service is then over 103 bytes
    svc = run.service(app=app)
    svc.start(wait=False)
    check(svc.exit_status() == 1, f"exit status {svc.proc.returncode}")
    log = svc.log_text()
    check(f"Failed to start ipc_service server at path {svc.socket_path}: socket path is "
          "longer than 103 bytes" in log, f"log:\n{log}")
    check("Failed to start ipc_service: socket path is longer than 103 bytes" in log, log)


if __name__ == "__main__":
    sys.exit(harness.main([files_and_modes, closed_standard_descriptors, second_instance,
                           info_records_disabled, path_too_long]))
