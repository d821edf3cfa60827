#!/usr/bin/env bash
# cmake --install gives a working tarnwell with its manual page and completions, and the
# generated files name every command the program itself lists.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin/tarnwell
man=$prefix/share/man/man1/tarnwell.1
bash_completion=$prefix/share/bash-completion/completions/tarnwell
zsh_completion=$prefix/share/zsh/vendor-completions/_tarnwell
for f in "$bin" "$man" "$bash_completion" "$zsh_completion"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
"$bin" --version >/dev/null
# With the window built: its desktop entry offers the pkexec start the installed policy allows.
if [ -e "$prefix/bin/tarnwell-gui" ]; then
  policy=$prefix/share/polkit-1/actions/org.tarnwell.tarnwell-gui.policy
  desktop=$prefix/share/applications/tarnwell.desktop
  grep -q "exec.path\">/.*/tarnwell-gui<" "$policy" || { echo "the polkit policy names no program"; exit 1; }
  grep -q '^Exec=pkexec /.*/tarnwell-gui$' "$desktop" || { echo "the desktop entry has no administrator action"; exit 1; }
fi
commands=$("$bin" --help | awk 'tolower($0) ~ /^subcommands:/{on=1;next} on && /^  [a-z]/{print $1}')
[ -n "$commands" ] || { echo "no commands in --help"; exit 1; }
rendered=$(MANWIDTH=200 man -l "$man" 2>/dev/null || groff -man -Tutf8 "$man")
# The refusals' messages send the user to the Troubleshooting section.
grep -q '^TROUBLESHOOTING$' <<<"$rendered" || { echo "the manual page has no TROUBLESHOOTING section"; exit 1; }
for problem in 'overlaps with other partition' 'No partitions found.' 'status 15'; do
  grep -qF "$problem" <<<"$rendered" || { echo "the troubleshooting section lacks: $problem"; exit 1; }
done
for c in $commands; do
  grep -q "^   $c\$" <<<"$rendered" || { echo "the manual page has no section for $c"; exit 1; }
  grep -q "[ ']$c[ ')]" "$bash_completion" || { echo "bash completion lacks $c"; exit 1; }
  grep -q "'$c:" "$zsh_completion" || { echo "zsh completion lacks $c"; exit 1; }
done
# The bash completion completes a command name and that command's options.
complete_words() {
  # shellcheck disable=SC1090
  source "$bash_completion"
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tarnwell
  printf '%s\n' "${COMPREPLY[@]}"
}
[ "$(complete_words tarnwell quick)" = quickscan ] || { echo "bash: 'quick' does not complete to quickscan"; exit 1; }
complete_words tarnwell --disk x.img quickscan 128 --sk | grep -qx -- --skip-found ||
  { echo "bash: quickscan's --skip-found is not offered"; exit 1; }
echo "install: tarnwell, its manual page and completions for $(wc -w <<<"$commands") commands"
