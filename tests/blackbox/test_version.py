"""The executable starts, prints its version line and exits 0."""
import subprocess
import sys


def main() -> int:
    exe = sys.argv[1]
    out = subprocess.run([exe], capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        print(f"exit status {out.returncode}, stderr: {out.stderr}")
        return 1
    if not out.stdout.startswith("corvex-service "):
        print(f"unexpected output: {out.stdout!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
