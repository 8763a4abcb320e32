#!/usr/bin/env bash
# Checks the Debian package of a build as a user meets it (scripts/run.sh test
# runs this after the test suite; run as root on a Debian machine):
#   1. scripts/package-deb.sh builds korvane_<version>_<arch>.deb;
#   2. lintian finds no errors in it;
#   3. apt-get installs it, taking its dependencies from Debian;
#   4. the programs in /usr/bin answer --help with the build's version, and the
#      console audits and repairs examples/ into a temporary folder with the
#      documented exit statuses;
#   5. apt-get purge removes it without a trace in /usr/bin.
#
#   bash scripts/deb_check.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-${KORVANE_BUILD_DIR:-$root/build}}" && pwd)"
started=$(date +%s)

fail() {
    echo "ОШИБКА пакета Debian: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "установка пакета требует прав root"
for tool in lintian apt-get dpkg-query; do
    command -v "$tool" >/dev/null || fail "нет программы $tool"
done
# KORVANE_VERSION, KORVANE_DEB_VERSION of this build.
# shellcheck source=/dev/null
. "$build/korvane-version.env"

work="$(mktemp -d)"
installed=0
cleanup() {
    if [ "$installed" -eq 1 ]; then
        apt-get purge -y -q -o DPkg::Lock::Timeout=600 korvane >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

deb="$(bash "$root/scripts/package-deb.sh" "$build" "$work" | tail -n 1)"
echo "Пакет: $(basename "$deb"), $(du -k "$deb" | cut -f1) КБ"

# Errors fail the check; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian нашёл ошибки"
echo "lintian: ошибок нет"

export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install не установил пакет"; }
[ "$(dpkg-query -W -f='${Version}' korvane)" = "$KORVANE_DEB_VERSION" ] ||
    fail "установлена не версия $KORVANE_DEB_VERSION"
if dpkg -L korvane | grep -q '^/usr/local'; then fail "пакет кладёт файлы в /usr/local"; fi
if ldd /usr/bin/korvane | grep -q 'not found'; then
    ldd /usr/bin/korvane >&2
    fail "окну программы не хватает библиотек"
fi

# The help of both consoles names the build's version.
/usr/bin/korvane-cli --help >"$work/cli-help.txt" || fail "korvane-cli --help завершился с ошибкой"
grep -qF "Korvane $KORVANE_VERSION — " "$work/cli-help.txt" ||
    fail "korvane-cli --help не называет версию $KORVANE_VERSION"
/usr/bin/korvane-plan --help >"$work/plan-help.txt" || fail "korvane-plan --help завершился с ошибкой"
grep -qF "Korvane $KORVANE_VERSION — " "$work/plan-help.txt" ||
    fail "korvane-plan --help не называет версию $KORVANE_VERSION"

# A number from a result line "KEY=n ..." of the console.
count_of() {
    sed -n "s/.*\\b$1=\\([0-9][0-9]*\\).*/\\1/p" "$2" | head -n 1
}
# Runs a console program, keeping its output and its exit status.
run_console() {
    local log="$1"
    shift
    set +e
    "$@" >"$log" 2>"$log.err"
    status=$?
    set -e
}
examples="$root/examples"

# Audit: 2 when there is a CRITICAL finding, otherwise 0.
run_console "$work/audit.txt" /usr/bin/korvane-cli --before "$examples/before" \
    --after "$examples/after" --extension "$examples/extension" --out "$work/audit"
critical="$(count_of CRITICAL "$work/audit.txt")"
[ -n "$critical" ] || { cat "$work/audit.txt" "$work/audit.txt.err" >&2; fail "аудит не напечатал CRITICAL="; }
expected=0
[ "$critical" -eq 0 ] || expected=2
[ "$status" -eq "$expected" ] || fail "аудит завершился с кодом $status, ожидался $expected"
[ -f "$work/audit/korvane-report.html" ] || fail "аудит не записал korvane-report.html"
echo "Аудит примеров из /usr/bin: CRITICAL=$critical, код $status"

# Repair: 2 when an item waits for a decision (PROPOSAL_READY, MANUAL_REQUIRED).
run_console "$work/repair.txt" /usr/bin/korvane-cli --before "$examples/before" \
    --after "$examples/after" --extension "$examples/extension" --out "$work/repair" --repair
ready="$(count_of PROPOSAL_READY "$work/repair.txt")"
manual="$(count_of MANUAL_REQUIRED "$work/repair.txt")"
if [ -z "$ready" ] || [ -z "$manual" ]; then
    cat "$work/repair.txt" "$work/repair.txt.err" >&2
    fail "исправление не напечатало итоги"
fi
expected=0
[ $((ready + manual)) -eq 0 ] || expected=2
[ "$status" -eq "$expected" ] || fail "исправление завершилось с кодом $status, ожидался $expected"
[ -d "$work/repair/fixed-extension" ] || fail "исправление не создало fixed-extension"
echo "Исправление примеров из /usr/bin: PROPOSAL_READY=$ready MANUAL_REQUIRED=$manual, код $status"
run_console "$work/list.txt" /usr/bin/korvane-plan list --out "$work/repair"
[ "$status" -eq 0 ] || fail "korvane-plan list завершился с кодом $status"

apt-get purge -y -q -o DPkg::Lock::Timeout=600 korvane >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get purge не удалил пакет"; }
installed=0
if dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q 'installed\|config-files'; then
    fail "пакет остался после purge"
fi
for f in /usr/bin/korvane /usr/bin/korvane-cli /usr/bin/korvane-plan /usr/share/doc/korvane; do
    [ ! -e "$f" ] || fail "после purge остался $f"
done
echo "Пакет Debian проверен и удалён за $(($(date +%s) - started)) с"
