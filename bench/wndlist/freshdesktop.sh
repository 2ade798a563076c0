# freshdesktop.sh - sourced by the Wine benchmarks of this folder that need a desktop of their own: a fresh
# Wine prefix in a temporary directory ($work), taken down with its wineserver when the script ends, a
# persistent wineserver, and the floor program (bench/wndlist/floor.cpp, also the holder of window trees)
# built as $work/floor.exe. Needs $root, the repository root. Platform: Linux host running the win32 build.
work="$(mktemp -d)"
. "$root/scripts/wine-env.sh"
export WINEPREFIX="$work/prefix"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
kit_wine_prefix
i686-w64-mingw32-g++-posix -std=c++20 -O2 -static -o "$work/floor.exe" "$root/bench/wndlist/floor.cpp"
wineserver -p
wineboot >/dev/null 2>&1 || true

# Waits (at most `seconds`, 30 by default) until the holder has written "ready" into `file`.
waitready() {
  local file="$1" tries=$((${2:-30} * 10))
  for _ in $(seq "$tries"); do grep -q ready "$file" 2>/dev/null && return; sleep 0.1; done
}
