#!/usr/bin/env bash
# The packaging test: builds both Debian packages from a finished build, checks them with
# lintian, unpacks them into a temporary root and checks there that
#   - the program runs `version`, as the build's program does;
#   - every manual page renders with man(1) without a warning;
#   - every command reachable through --help (each group and each leaf) has its page, and the
#     sandbox's page names every flag of the sandbox's --help;
#   - the bash completion script loads in bash and completes `zorv-manager-cli net` to
#     `network`, with no manager listening at the address it names.
#
#   packaging/package_test.sh BUILD_DIR        (ctest runs it as the test "packaging")
set -euo pipefail

build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Packages, as scripts/package.sh builds them but compressed with gzip: xz takes 40 s more
# here and changes nothing that is checked.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/packages" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the packages" >&2
  exit 1
fi
debs=()
for name in zorv-manager-cli zorv-manager-sandbox; do
  deb=$(find "$work/packages" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
  if [[ -z $deb ]]; then
    echo "FAIL: no package $name was built" >&2
    exit 1
  fi
  debs+=("$deb")
  echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"
done

# lintian: no error in either package.
for deb in "${debs[@]}"; do
  if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian reports errors for $(basename "$deb"):"
    grep -v '^warning: running with root privileges' "$work/lintian.log" >&2 || true
  fi
done

# The unpacked tree.
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
cli=$root/usr/bin/zorv-manager-cli
sandbox=$root/usr/bin/zorv-manager-sandbox
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

want=$("$build/zorv-manager-cli" version)
got=$("$cli" version 2>&1) || fail "the unpacked program's version exits with status $?"
[[ $got == "$want" ]] || fail "the unpacked program's version prints '$got', not '$want'"

# Every page renders without a warning (the same check lintian makes, all warnings on).
mandir=$root/usr/share/man/man1
pages=0
for page in "$mandir"/*.1.gz; do
  pages=$((pages + 1))
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "man cannot render $(basename "$page")"
  [[ -z $warnings ]] || fail "man warns on $(basename "$page"): $warnings"
done
echo "rendered $pages manual pages"

# The root page's guide renders with its sections, the recipe for a private CA among them.
root_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$mandir/zorv-manager-cli.1.gz" 2>/dev/null)
for want in '^TROUBLESHOOTING$' '^ENVIRONMENT$' '^ +SSL_CERT_FILE$' 'sudo update-ca-certificates' \
  'SSL_CERT_FILE=company-ca.pem zorv-manager-cli' '--trace'; do
  grep -Eq -- "$want" <<<"$root_text" || fail "the root page's guide lacks '$want'"
done

# Every command shown in help has a page: the walk goes through the "Available Commands" of
# each help text (the help command itself has none, as it is reached through --help).
commands=0
walk() {
  local page help sub
  page=$(IFS=-; echo "zorv-manager-cli${*:+-$*}")
  commands=$((commands + 1))
  [[ -f $mandir/$page.1.gz ]] || fail "no manual page $page.1 for 'zorv-manager-cli $*'"
  help=$("$cli" "$@" --help)
  while read -r sub; do
    [[ $sub == help ]] || walk "$@" "$sub"
  done < <(awk '/^Available Commands:/ { on = 1; next } on && /^$/ { on = 0 }
                on { print $1 }' <<<"$help")
}
walk
echo "checked $commands command pages"

[[ -f $mandir/zorv-manager-sandbox.1.gz ]] || fail "no manual page zorv-manager-sandbox.1"
sandbox_page=$(zcat "$mandir/zorv-manager-sandbox.1.gz" | sed 's/\\-/-/g')
while read -r flag; do
  grep -q -- "fB$flag\\\\fP" <<<"$sandbox_page" ||
    fail "the sandbox's page does not describe $flag"
done < <("$sandbox" --help | grep -Eo -- '--[a-z][a-z-]+' | sort -u)

# Bash completion: completing a command word needs no manager, so nothing listens here.
complete_line() {
  # $1: a bash-completion framework to load first, or "". Prints the candidates.
  PATH=$root/usr/bin:$PATH bash --norc --noprofile -c '
    [[ -n $1 ]] && source "$1"
    source "$2" || exit 1
    registered=$(complete -p zorv-manager-cli) || exit 1
    func=${registered#*-F }; func=${func%% *}
    COMP_WORDS=(zorv-manager-cli -m 127.0.0.1:1 net)
    COMP_CWORD=3
    COMP_LINE="zorv-manager-cli -m 127.0.0.1:1 net"
    COMP_POINT=${#COMP_LINE}
    COMP_TYPE=9
    "$func" zorv-manager-cli net 127.0.0.1:1
    printf "%s\n" "${COMPREPLY[@]}"' _ "$1" \
    "$root/usr/share/bash-completion/completions/zorv-manager-cli"
}
frameworks=("")
[[ -f /usr/share/bash-completion/bash_completion ]] &&
  frameworks+=(/usr/share/bash-completion/bash_completion)
for framework in "${frameworks[@]}"; do
  got=$(complete_line "$framework" 2>&1) || true
  [[ $got == network ]] ||
    fail "bash completes 'zorv-manager-cli net' to '$got', not 'network'${framework:+ (with $framework)}"
done

if ((failures > 0)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "packaging: all checks passed"
