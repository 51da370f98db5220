#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks a built manual page: groff formats it without a single warning.
# (That cloakbox-cli's page describes every command and option is checked
# against the option tables themselves: tests/cli/options_test.cpp.)
#   check_man.sh PAGE
page=$1

warnings=$(groff -ww -z -man "$page" 2>&1)
rc=$?
if ((rc != 0)) || [[ $warnings ]]; then
    printf 'groff -ww on %s (exit %d):\n%s\n' "$page" "$rc" "$warnings"
    exit 1
fi
