#!/bin/sh
# Stand-in for the relaunch command in tests: records its arguments, the targets of its open
# descriptors and its ignored-signal mask into "$CORVEX_TEST_RELAUNCH_RECORD", written whole
# through a rename so that a reader never sees half of it.
out="$CORVEX_TEST_RELAUNCH_RECORD"
[ -n "$out" ] || exit 1
{
    for arg in "$@"; do printf 'arg %s\n' "$arg"; done
    for fd in /proc/$$/fd/*; do printf 'fd %s %s\n' "${fd##*/}" "$(readlink "$fd")"; done
    grep '^SigIgn:' /proc/$$/status
} > "$out.part"
mv "$out.part" "$out"
