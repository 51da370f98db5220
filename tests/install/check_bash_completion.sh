#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the bash completion of cloakbox-cli the way readline calls it, with
# a stub cloakbox-cli on PATH whose "list -0" prints hidden names, and checks
# what it offers: the commands and the options that the real program's
# --help names, the hidden names for unhide (with spaces, quotes, a colon,
# a leading dash, a backslash, a line break), file and folder names, option
# values.
#   check_bash_completion.sh COMPLETION_FILE CLOAKBOX_CLI
completion=$(realpath "$1")
real_cli=$(realpath "$2")
bash_completion=/usr/share/bash-completion/bash_completion
[[ -r $bash_completion ]] || { echo "missing $bash_completion (package bash-completion)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/files/a folder" "$work/files/another folder"
touch "$work/files/a file.txt" "$work/files/a folder/inside"
cat >"$work/bin/cloakbox-cli" <<'STUB'
#!/bin/sh
[ "$1" = list ] && [ "$2" = -0 ] || exit 2
printf '%s\0' 'my diary.txt' 'my notes' 'plans' "it's.txt" 'a:b.txt' '-dash.txt' 'back\slash' 'two
lines'
STUB
chmod +x "$work/bin/cloakbox-cli"
PATH=$work/bin:$PATH

. "$bash_completion"
. "$completion"
cd "$work/files" || exit 1

failures=0

# complete WORD... : the words as bash splits the line (COMP_WORDBREAKS
# splits at ':' and '='), the cursor at the end of the last one.
complete() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE=
    local i
    for ((i = 0; i < $#; i++)); do
        # Break characters join their neighbours without spaces.
        if ((i > 0)) && [[ ${COMP_WORDS[i]} != [:=] && ${COMP_WORDS[i - 1]} != [:=] ]]; then
            COMP_LINE+=' '
        fi
        COMP_LINE+=${COMP_WORDS[i]}
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _cloakbox_cli cloakbox-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# expect WHAT WORD... : COMPREPLY holds exactly these words, in any order.
expect() {
    local what=$1
    shift
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    want=$(printf '%s\n' "$@" | sort)
    if [[ $got != "$want" ]]; then
        printf 'FAIL %s\n  expected: %s\n  offered:  %s\n' "$what" "${want//$'\n'/ | }" "${got//$'\n'/ | }"
        failures=$((failures + 1))
    fi
}

# includes WHAT WORD... : COMPREPLY holds at least these words.
includes() {
    local what=$1 word
    shift
    for word; do
        if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$word"; then
            printf 'FAIL %s: %s not offered (offered: %s)\n' "$what" "$word" "${COMPREPLY[*]}"
            failures=$((failures + 1))
        fi
    done
}

# Every command of the real program, and every option its --help names.
commands=$("$real_cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
[[ $commands ]] || { echo "no commands found in $real_cli --help"; exit 1; }
complete cloakbox-cli ''
includes "commands" $commands help --help
for command in $commands; do
    # The option lines of --help: "  --name VALUE  text" or "  -x, --name  text".
    options=$("$real_cli" "$command" --help | grep -E -- '^ +-' | grep -oE -- '(^| )--?[A-Za-z0-9][a-z-]*' |
        tr -d ' ' | sort -u)
    complete cloakbox-cli "$command" -
    includes "options of $command" $options --help
done

complete cloakbox-cli un
expect "commands beginning with un" unhide unlock
complete cloakbox-cli hide --no-w
expect "an option of hide" --no-wipe
complete cloakbox-cli hide --st
expect "the strong lock for hide" --strong
complete cloakbox-cli lock --st
expect "the strong lock for lock" --strong
complete cloakbox-cli unhide --
expect "the options of unhide" --no-unlock --unchecked --help
complete cloakbox-cli list ''
expect "list takes no operand"
complete cloakbox-cli list -
expect "the options of list" -0 --null -l --long --help

# The first operand of unhide: hidden names, as "list" prints them.
complete cloakbox-cli unhide ''
expect "every hidden name" 'my diary.txt' 'my notes' plans "it's.txt" 'a:b.txt' '-dash.txt' 'back\slash' 'two
lines'
complete cloakbox-cli unhide my
expect "hidden names with a space" 'my diary.txt' 'my notes'
complete cloakbox-cli unhide 'my\ d'
expect "a backslash-escaped space" 'my diary.txt'
complete cloakbox-cli unhide '"my n'
expect "a double-quoted space" 'my notes'
complete cloakbox-cli unhide "'my d"
expect "a single-quoted space" 'my diary.txt'
complete cloakbox-cli unhide "it\\'"
expect "an escaped quote" "it's.txt"
complete cloakbox-cli unhide a : b
expect "after a colon only the rest" 'b.txt'
complete cloakbox-cli unhide --no-unlock pl
expect "a hidden name after an option" plans
complete cloakbox-cli unhide -- -
expect "after --, a name beginning with a dash" '-dash.txt'
complete cloakbox-cli unhide '$(touch'
expect "nothing typed is run"
[[ ! -e '$(touch' && ! -e touch ]] || { echo "FAIL the typed word was run"; failures=$((failures + 1)); }

# File and folder names (quoting them is bash-completion's part, and needs
# readline).
complete cloakbox-cli unhide plans a
expect "the target of unhide" 'a file.txt' 'a folder' 'another folder'
complete cloakbox-cli unhide plans target x
expect "nothing after the target"
complete cloakbox-cli hide --no-lock a
expect "files to hide" 'a file.txt' 'a folder' 'another folder'
complete cloakbox-cli find a
expect "find takes a folder" 'a folder' 'another folder'
complete cloakbox-cli wipe 'a file.txt' a
expect "wipe takes one file"

# Option values.
complete cloakbox-cli wipe --multiplier 1
expect "wipe multipliers" 1 10 11
complete cloakbox-cli hide --multiplier 1
expect "hide multipliers" 1 10
complete cloakbox-cli hide --date ''
expect "a day is typed, not completed"
complete cloakbox-cli find --filter ''
expect "a pattern is typed, not completed"

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "bash completion: all offered as expected"
