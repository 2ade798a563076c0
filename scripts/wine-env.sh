# wine-env.sh - sourced: the Wine settings every Windows-build run uses (win32 prefix of the build tree's own,
# null graphics driver, no crash dialog, quiet, a fixed UTF-8 locale). Platform: Linux host running the win32 build.
_kit_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${KIT_WINEPREFIX:-$_kit_root/build/win32/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A UTF-8 locale: Wine reads the command line and file names through the Unix locale's character set and
# hands programs the ANSI code page (1252). Under LC_ALL=C it strips the high bit of every non-ASCII byte, so
# "Ünï" on the command line reached the program as control characters.
export LC_ALL=C.UTF-8
unset DISPLAY

# Creates and configures the prefix once (serialised, so parallel tests may call it).
kit_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kit-ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 || true
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kit-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
