#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file carries "SPDX-License-Identifier: GPL-3.0-or-later" in
# its first five lines: C++, CMake, shell (and any script that starts with
# "#!"), Python, the Qt forms and resources, XML, HTML, the desktop entry,
# the manual pages and the shell completions. The files git tracks; outside
# a git checkout, every file below the folder.
#   check_spdx.sh SOURCE_DIR
cd "$1" || exit 1

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard)
else
    mapfile -t files < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||')
fi

source_file() {
    case $1 in
        *.cpp | *.hpp | *.h | *.c | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py) return 0 ;;
        *.ui | *.qrc | *.xml | *.html | *.desktop | *.scd) return 0 ;;
        resources/completion/*) return 0 ;;
    esac
    [[ $(head -c 2 "$1" 2>/dev/null) == '#!' ]]
}

missing=0
checked=0
for file in "${files[@]}"; do
    [[ -f $file ]] && source_file "$file" || continue
    checked=$((checked + 1))
    if ! head -n 5 "$file" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
        echo "$file: no 'SPDX-License-Identifier: GPL-3.0-or-later' in its first five lines"
        missing=$((missing + 1))
    fi
done
((checked > 0)) || { echo "no source files found in $PWD"; exit 1; }
((missing == 0)) || { echo "$missing of $checked source files lack the licence line"; exit 1; }
echo "$checked source files carry the licence line"
