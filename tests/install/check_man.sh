#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks a built manual page: groff formats it without a single warning.
# Given the program as well, the page must describe each command that
# "PROGRAM --help" lists and, under that command, each option that
# "PROGRAM COMMAND --help" names.
#   check_man.sh PAGE [PROGRAM]
page=$1
program=${2:-}

warnings=$(groff -ww -z -man "$page" 2>&1)
rc=$?
if ((rc != 0)) || [[ $warnings ]]; then
    printf 'groff -ww on %s (exit %d):\n%s\n' "$page" "$rc" "$warnings"
    exit 1
fi
[[ $program ]] || exit 0

# Plain text, no line breaks inside paragraphs, no hyphenation.
text=$(groff -man -Tascii -P-c -P-b -P-o -P-u -rLL=2000n -rHY=0 "$page" 2>/dev/null)
commands=$("$program" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
[[ $commands ]] || { echo "no commands found in $program --help"; exit 1; }

failures=0
for command in $commands; do
    # The command's entry: from its line at the outer indentation to the
    # next line there.
    entry=$(awk -v command="$command" '
        /^[^ ]/ || /^       [^ ]/ { inside = ($1 == command) }
        inside' <<<"$text")
    if [[ -z $entry ]]; then
        echo "$page does not describe the command $command"
        failures=$((failures + 1))
        continue
    fi
    options=$("$program" "$command" --help |
        { read -r usage; grep -o -- '\[--[a-z][a-z-]*' <<<"$usage"; grep -o -- '^ \+--[a-z][a-z-]*'; } |
        tr -d '[ ' | sort -u)
    for option in $options; do
        if ! grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$entry"; then
            echo "$page does not describe $command $option"
            failures=$((failures + 1))
        fi
    done
done
exit $((failures > 0))
