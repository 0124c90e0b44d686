#!/usr/bin/env bash
# Builds and installs the plug-in and the standalone where a Linux DAW and desktop find them. Usage:
#   scripts/install.sh               as a user: ~/.vst3, ~/.local/bin/tavrel3, ~/.local/share/applications
#                                    as root: /usr/local/lib/vst3, /usr/local/bin/tavrel3, /usr/local/share/...
#   scripts/install.sh --prefix DIR  DIR/lib/vst3, DIR/bin/tavrel3, DIR/share/... (DIR=~/.local: the VST3 in ~/.vst3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

if [ "$(id -u)" -eq 0 ]; then
    prefix=/usr/local
else
    prefix="$HOME/.local"
fi
case "${1:-}" in
    "") ;;
    --prefix)
        [ $# -eq 2 ] || { echo "usage: scripts/install.sh [--prefix DIR]" >&2; exit 2; }
        prefix="$(realpath -m "$2")" ;;
    *) echo "usage: scripts/install.sh [--prefix DIR]" >&2; exit 2 ;;
esac

# Only what is installed: the VST3, the standalone and the plug-in describer it runs when it scans plug-ins.
QUORVANE_TARGETS="Tavrel3_VST3 Tavrel3_Standalone plugin_describer" "$root/scripts/build.sh"
cmake --install "$build" --prefix "$prefix" | sed -n -e 's/^-- Installing: //p' -e 's/^-- Up-to-date: //p' \
    | grep -E '\.vst3$|/bin/tavrel3$|\.desktop$|\.svg$' | sed -e 's/^/Installed: /'

case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "Add $prefix/bin to your PATH to start the standalone as tavrel3." ;;
esac
