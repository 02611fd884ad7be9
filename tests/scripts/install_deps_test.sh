#!/usr/bin/env bash
# scripts/install-deps run as it is, on machines that stand-ins make up:
# dpkg-query, apt-get, sudo and id come first (and alone with the few tools
# the script needs) on PATH and answer as such a machine does. dpkg-query
# ends with status 1 when it knows a name not at all, as on a fresh
# machine; apt-get refuses to work for anyone but root; sudo starts its
# command with a clean environment, as the real one does.
#
#   install_deps_test.sh [script]   (the checkout's scripts/install-deps by default)
set -euo pipefail
script=$(realpath "${1:-$(dirname "$0")/../../scripts/install-deps}")
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tools the script and the stand-ins use besides the stand-ins.
tools=(awk env grep mktemp rm tail tr)

# ---- the stand-ins ----------------------------------------------------------
# STANDIN_DIR: where they note what they were asked; STANDIN_STATES: the
# states of the first packages asked about (the rest are installed), or
# "fresh" for none installed; STANDIN_UID: the user's id; STANDIN_APT: ok,
# update-fails or install-fails; STANDIN_OUT: the script's output so far.

cat >"$work/dpkg-query" <<EOF
#!$bash
EOF
cat >>"$work/dpkg-query" <<'EOF'
# dpkg-query -W -f=FORMAT PACKAGE...
format=""
packages=()
for a; do
  case $a in
  -W) ;;
  -f=*) format=${a#-f=} ;;
  *) packages+=("$a") ;;
  esac
done
printf '%s\n' "${packages[@]}" >"$STANDIN_DIR/asked"
read -r -a states <<<"$STANDIN_STATES"
status=0
i=0
for p in "${packages[@]}"; do
  state=${states[$i]:-installed}
  [ "$STANDIN_STATES" = fresh ] && state=unknown
  i=$((i + 1))
  case $state in
  installed) want=install db=installed ;;
  hold) want=hold db=installed ;;
  config-files) want=deinstall db=config-files ;;
  unknown)
    echo "dpkg-query: no packages found matching $p" >&2
    status=1
    continue
    ;;
  esac
  line=${format//'${Package}'/$p}
  line=${line//'${Status}'/$want ok $db}
  line=${line//'${db:Status-Status}'/$db}
  printf '%b' "$line"
done
exit $status
EOF

cat >"$work/apt-get" <<EOF
#!$bash
EOF
cat >>"$work/apt-get" <<'EOF'
# Notes "<command> <packages> | <how it was asked>": "noninteractive" when
# nothing can stop it to ask a question, "announced" when the script had
# already said what it installs.
command=""
packages=()
yes=0
for a; do
  case $a in
  -y | --yes | --assume-yes) yes=1 ;;
  -*) ;;
  *) if [ -z "$command" ]; then command=$a; else packages+=("$a"); fi ;;
  esac
done
if [ "$STANDIN_UID" != 0 ]; then
  echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)" >&2
  exit 100
fi
how=""
if [ "${DEBIAN_FRONTEND:-}" = noninteractive ] && { [ "$command" != install ] || [ $yes = 1 ]; }; then
  how+=" noninteractive"
fi
said=$(grep -m 1 '^install-deps: installing' "$STANDIN_OUT" | tr ' ()' '\n\n\n' || true)
announced=1
[ -n "$said" ] || announced=0
for p in "${packages[@]}"; do
  grep -qFx -- "$p" <<<"$said" || announced=0
done
[ $announced = 0 ] || how+=" announced"
echo "$command ${packages[*]} |$how" >>"$STANDIN_DIR/calls"
case "$STANDIN_APT:$command" in
update-fails:update)
  echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'" >&2
  echo "E: Some index files failed to download. They have been ignored, or old ones used instead." >&2
  exit 100
  ;;
install-fails:install)
  echo "Reading package lists..."
  echo "E: Unable to locate package ${packages[0]}" >&2
  exit 100
  ;;
esac
for p in "${packages[@]}"; do echo "Setting up $p ..."; done
EOF

cat >"$work/sudo" <<EOF
#!$bash
EOF
cat >>"$work/sudo" <<'EOF'
exec env -i PATH="$PATH" STANDIN_DIR="$STANDIN_DIR" STANDIN_OUT="$STANDIN_OUT" STANDIN_APT="$STANDIN_APT" \
  STANDIN_STATES="$STANDIN_STATES" STANDIN_UID=0 SUDO_UID="$STANDIN_UID" "$@"
EOF

cat >"$work/id" <<EOF
#!$bash
EOF
cat >>"$work/id" <<'EOF'
[ "$*" = -u ] || { echo "stand-in id: only -u is answered, not: $*" >&2; exit 2; }
echo "$STANDIN_UID"
EOF
chmod +x "$work/dpkg-query" "$work/apt-get" "$work/sudo" "$work/id"

# ---- the cases --------------------------------------------------------------
# name | states of the first packages (- for all installed) | the user's id |
# stand-ins left out | apt-get answers | the script's status | apt-get's
# commands | what the last line says (;-separated), when it fails
cases=(
  "a fresh machine, none installed|fresh|0||ok|0|update install|"
  "one missing|unknown|0||ok|0|update install|"
  "several missing|unknown unknown unknown|0||ok|0|update install|"
  "several missing, not root: through sudo|unknown config-files unknown|1000||ok|0|update install|"
  "removed, its configuration files left|config-files|0||ok|0|update install|"
  "none missing|-|0||ok|0||"
  "none missing, one on hold|hold|0||ok|0||"
  "none missing, not root, no sudo|-|1000|sudo|ok|0||"
  "the installer fails|unknown unknown|0||install-fails|1|update install|apt-get install;status 100;E: Unable to locate package"
  "the package lists cannot be read|unknown|0||update-fails|1|update|apt-get update;status 100"
  "not root, no sudo|unknown unknown|1000|sudo|ok|1||root;sudo"
  "no apt-get|unknown|0|apt-get|ok|1||apt-get"
)

failures=0
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name states uid leftout apt want_status want_calls want_said <<<"$row"
  n=$((n + 1))
  dir="$work/$n"
  mkdir -p "$dir/bin"
  for t in "${tools[@]}"; do ln -s "$(command -v "$t")" "$dir/bin/$t"; done
  for s in dpkg-query apt-get sudo id; do
    [[ " $leftout " == *" $s "* ]] || ln -s "$work/$s" "$dir/bin/$s"
  done
  : >"$dir/calls"
  : >"$dir/asked"
  [ "$states" != - ] || states=""
  status=0
  env -i PATH="$dir/bin" HOME="$dir" TMPDIR="$dir" STANDIN_DIR="$dir" STANDIN_OUT="$dir/out" \
    STANDIN_STATES="$states" STANDIN_UID="$uid" STANDIN_APT="$apt" \
    "$bash" "$script" >"$dir/out" 2>&1 || status=$?

  # What a right answer is: the missing packages (those asked about whose
  # state is not installed) installed in one call, each call announced
  # beforehand and unable to stop for a question.
  read -r -a state_of <<<"$states"
  missing=()
  i=0
  while read -r p; do
    s=${state_of[$i]:-installed}
    [ "$states" != fresh ] || s=unknown
    i=$((i + 1))
    case $s in unknown | config-files) missing+=("$p") ;; esac
  done <"$dir/asked"
  expected=""
  for c in $want_calls; do
    case $c in
    update) expected+="update  | noninteractive announced"$'\n' ;;
    install) expected+="install ${missing[*]} | noninteractive announced"$'\n' ;;
    esac
  done
  why=()
  if [ "$want_status" = 0 ] && [ "$status" != 0 ]; then why+=("ended with status $status"); fi
  if [ "$want_status" != 0 ] && [ "$status" = 0 ]; then why+=("ended with status 0"); fi
  [ "$(cat "$dir/calls")" = "${expected%$'\n'}" ] ||
    why+=("apt-get was asked:"$'\n'"$(cat "$dir/calls")"$'\n'"  instead of:"$'\n'"${expected%$'\n'}")
  if [ -z "$want_calls" ] && [ "$want_status" = 0 ] && [ -s "$dir/out" ]; then why+=("it said something"); fi
  if [ "$want_status" != 0 ]; then
    last=$(tail -n 1 "$dir/out")
    [[ "$last" == "install-deps: "* ]] || why+=("the last line is not the script's own")
    IFS=';' read -r -a fragments <<<"$want_said"
    for f in "${fragments[@]}" "${missing[@]}"; do
      [[ "$last" == *"$f"* ]] || why+=("the last line does not say \"$f\"")
    done
  fi
  if [ ${#why[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name:"
    printf '  %s\n' "${why[@]}"
    echo "  its output:"
    sed 's/^/    /' "$dir/out"
  fi
done
if [ $failures -ne 0 ]; then
  echo "install_deps_test: $failures of ${#cases[@]} cases failed" >&2
  exit 1
fi
echo "install_deps_test: ${#cases[@]} cases"
