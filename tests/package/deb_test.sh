#!/usr/bin/env bash
# The Debian package of this build, made by CPack into a scratch folder and unpacked into a
# scratch root with dpkg -x: it holds the programs, their man pages, the desktop entry with its
# icon, fnstand-cli's bash completion and a udev rule with the drive's USB identifiers, and its programs run from there.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
debs=("$work"/out/fnstand_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = fnstand ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q libstdc++6 || fail "no library dependencies: $(dpkg-deb -f "$deb" Depends)"

root=$work/root
dpkg -x "$deb" "$root"
programs=(fnstand-cli fnsim)
[ -x "$build/gui/fnstand" ] && programs+=(fnstand)
for p in "${programs[@]}"; do
  [ -x "$root/usr/bin/$p" ] || fail "usr/bin/$p missing"
  [ -s "$root/usr/share/man/man1/$p.1" ] || fail "man page of $p missing"
  grep -q "^\.TH \"\?${p^^}" "$root/usr/share/man/man1/$p.1" || fail "man page of $p has no title"
done
# The programs of the package run from the scratch root.
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/fnstand-cli" --help >"$work/cli.txt" || fail "fnstand-cli --help"
grep -q "^usage: .*fnstand-cli" "$work/cli.txt" || fail "fnstand-cli --help: $(head -1 "$work/cli.txt")"
grep -q "^  press " "$work/cli.txt" || fail "fnstand-cli --help lists no press"
"$root/usr/bin/fnsim" --help >"$work/sim.txt" || fail "fnsim --help"
grep -q "^usage: fnsim drive" "$work/sim.txt" || fail "fnsim --help: $(head -1 "$work/sim.txt")"

grep -q "^complete -F _fnstand_cli fnstand-cli" "$root/usr/share/bash-completion/completions/fnstand-cli" ||
  fail "no bash completion for fnstand-cli"

desktop=$root/usr/share/applications/fnstand.desktop
grep -qx "Exec=fnstand" "$desktop" || fail "desktop entry runs no fnstand"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon missing"

# The rule names the identifiers the port list looks for (src/link/port_list.h).
ids=$(sed -n 's/.*kDriveUsbId{0x\([0-9A-Fa-f]*\), 0x\([0-9A-Fa-f]*\)}.*/\1 \2/p' "$src/src/link/port_list.h")
read -r vendor product <<<"${ids,,}"
[ -n "$vendor" ] && [ -n "$product" ] || fail "no drive identifiers in port_list.h"
rule=$root/lib/udev/rules.d/60-fnstand.rules
grep -v '^#' "$rule" | grep -q "ATTRS{idVendor}==\"$vendor\", ATTRS{idProduct}==\"$product\", GROUP=\"dialout\"" ||
  fail "udev rule without $vendor:$product for dialout"
echo "ok: $(basename "$deb"), ${#programs[@]} programs"
