#!/usr/bin/env bash
# Runs a ThreadSanitizer-built program. Older TSan runtimes (GCC 12's among them) stop with
# "unexpected memory mapping" on kernels that randomise mmap with more than 28 bits; with
# address-space randomisation switched off for the program they run everywhere. Where that
# cannot be switched off (some containers refuse the personality call) the program runs as is.
arch="$(uname -m)"
if setarch "$arch" -R true 2>/dev/null; then
    exec setarch "$arch" -R "$@"
fi
exec "$@"
