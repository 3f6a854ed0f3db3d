"""Start-up of the real executable: its files and their modes, the start lines, the removal of
stale temporary record files, descriptors 0-2
closed at start, a second instance, a socket path too long to bind, another user's attempts on
the service's entries, and an IPC folder planted by another user or as a link."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import harness
from harness import check


def files_and_modes(run):
    svc = run.service().start()
    folder = os.stat(svc.folder)
    check(stat.S_ISDIR(folder.st_mode) and stat.S_IMODE(folder.st_mode) == 0o1777,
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
    check("stale temporary" not in log, f"nothing was removed, yet:\n{log}")


def stale_temporaries_removed(run):
    """Temporary record files of dead writers go at start, before the server starts; those of a
    live process and every other name stay."""
    dead = subprocess.Popen(["true"])
    dead.wait()
    live = os.getpid()
    dotted = run.new_app() + ".x"  # a dot in the app name too
    run.apps.append(dotted)
    for app in (run.new_app(), dotted):
        svc = run.service(app=app)
        prefs = os.path.join(svc.home, "Library", "Preferences", f"com.corvex.{app}")
        os.makedirs(prefs)
        gone, kept = [], ["notes.txt", f"{app}.toml.bad", f"{app}.{dead.pid}_ThreadId(1)_",
                          f"{app}.{dead.pid}_ThreadId(1)_5.toml", f"x{app}.{dead.pid}_ThreadId(1)_5"]
        for stem in (app, app + "2", app + "_local"):
            gone.append(f"{stem}.{dead.pid}_ThreadId(1)_1767225600123456789")
            kept.append(f"{stem}.{live}_ThreadId(2)_1767225600123456789")
        for name in gone + kept:
            with open(os.path.join(prefs, name), "w") as f:
                f.write('salt = "old"\n')
        svc.start()
        left = set(os.listdir(prefs))
        check(left == set(kept), f"{app}: left {sorted(left)}")
        log = svc.log_text()
        removed = log.find("] Removed 3 stale temporary configuration files")
        check(0 <= removed < log.find("Started ipc_service server"), f"{app}:\n{log}")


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
    run.apps.append(app)  # its folder is removed at the end too
    svc = run.service(app=app)
    svc.start(wait=False)
    check(svc.exit_status() == 1, f"exit status {svc.proc.returncode}")
    log = svc.log_text()
    check(f"Failed to start ipc_service server at path {svc.socket_path}: socket path is "
          "longer than 103 bytes" in log, f"log:\n{log}")
    check("Failed to start ipc_service: socket path is longer than 103 bytes" in log, log)


FOREIGN_UID = 65534


def needs_root():
    if os.geteuid() != 0:
        raise harness.Skip("planting a folder of another user under /tmp needs root")


def planted_folder(owner: int) -> str:
    """A folder of `owner` with mode 0777 holding a stale "ipc_service" file of that owner."""
    folder = tempfile.mkdtemp(prefix="cvx-planted-")
    stale = os.path.join(folder, "ipc_service")
    with open(stale, "w") as f:
        f.write("stale")
    for path in (folder, stale):
        os.chown(path, owner, owner)
    os.chmod(folder, 0o777)
    return folder


def snapshot(folder: str):
    """The folder's owner, mode and entries, each entry with its type, owner and content."""
    st = os.lstat(folder)
    entries = {}
    for name in os.listdir(folder):
        e = os.lstat(os.path.join(folder, name))
        with open(os.path.join(folder, name), "rb") as f:
            entries[name] = (stat.S_IFMT(e.st_mode), e.st_uid, f.read())
    return st.st_uid, stat.S_IMODE(st.st_mode), entries


def check_refused(svc, error: str):
    check(svc.exit_status() == 1, f"exit status {svc.proc.returncode}")
    log = svc.log_text()
    for line in (f"Failed to start ipc_service server at path {svc.socket_path}: {error}",
                 f"Failed to start ipc_service: {error}"):
        check(line in log, f"log lacks {line!r}:\n{log}")
    check("Started ipc_service server" not in log, log)


# Run as another user in the service's folder: every way to remove or replace the service's
# entries, and the creation of entries of one's own, which the folder still allows.
FOREIGN_ATTEMPTS = r"""
import errno, json, os, socket, sys
folder, names = sys.argv[1], sys.argv[2:]
def outcome(action):
    try:
        action()
        return "ok"
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))
own_file = os.path.join(folder, "foreign-file")
own_socket = os.path.join(folder, "foreign-socket")
results = {"create file": outcome(lambda: open(own_file, "w").close()),
           "bind own socket": outcome(lambda: socket.socket(socket.AF_UNIX).bind(own_socket))}
for name in names:
    path = os.path.join(folder, name)
    results["unlink " + name] = outcome(lambda: os.unlink(path))
    results["rename " + name] = outcome(lambda: os.rename(path, path + ".moved"))
    results["replace " + name] = outcome(lambda: os.rename(own_file, path))
print(json.dumps(results))
"""


def other_user_cannot_take_the_socket_over(run):
    """Another local user may add entries to the folder but cannot remove, rename or replace the
    service's socket and pid file, so it cannot put a socket of its own in the socket's place."""
    needs_root()
    svc = run.service().start()
    before = {p: os.lstat(p).st_ino for p in (svc.socket_path, svc.pid_path)}
    done = subprocess.run([sys.executable, "-c", FOREIGN_ATTEMPTS, svc.folder, "ipc_service",
                           "ipc_service.pid"], user=FOREIGN_UID, group=FOREIGN_UID,
                          extra_groups=[], capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, f"attempts failed: {done.stderr}")
    results = json.loads(done.stdout)
    expected = {"create file": "ok", "bind own socket": "ok"}
    for name in ("ipc_service", "ipc_service.pid"):
        for action in ("unlink", "rename", "replace"):
            expected[f"{action} {name}"] = "EPERM"
    check(results == expected, f"as uid {FOREIGN_UID}: {results}")
    check({p: os.lstat(p).st_ino for p in before} == before, "an entry was replaced")
    check(svc.pid_file() == str(svc.proc.pid), f"pid file {svc.pid_file()!r}")
    check(svc.connectable(), "the service no longer serves")


def foreign_folder(run):
    """/tmp/<app> is another user's folder, open to all: the service does not start there."""
    needs_root()
    svc = run.service()
    os.mkdir(svc.folder)  # removed at the end with the app's folder
    os.chown(svc.folder, FOREIGN_UID, FOREIGN_UID)
    os.chmod(svc.folder, 0o777)
    svc.start(wait=False)
    check_refused(svc, f"IPC folder {svc.folder} is owned by uid {FOREIGN_UID}: only uid "
                       f"{os.geteuid()} and root may own it")
    check(snapshot(svc.folder) == (FOREIGN_UID, 0o777, {}),
          f"the planted folder changed: {snapshot(svc.folder)}")


def link_to_a_folder(run):
    """/tmp/<app> is a link to another user's folder, or to one of the service's own user: the
    service does not start, and the stale socket in the folder linked to stays."""
    needs_root()
    for owner in (FOREIGN_UID, os.geteuid()):
        svc = run.service()
        target = planted_folder(owner)
        try:
            os.symlink(target, svc.folder)
            before = snapshot(target)
            svc.start(wait=False)
            check_refused(svc, f"IPC folder {svc.folder} is a symbolic link (owned by uid "
                               f"{os.geteuid()}), not a folder")
            check(snapshot(target) == before,
                  f"target of uid {owner} changed: {before} -> {snapshot(target)}")
        finally:
            if os.path.islink(svc.folder):
                os.unlink(svc.folder)
            shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.main([files_and_modes, stale_temporaries_removed,
                           closed_standard_descriptors, second_instance,
                           info_records_disabled, path_too_long,
                           other_user_cannot_take_the_socket_over, foreign_folder,
                           link_to_a_folder]))
