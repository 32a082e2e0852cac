#!/usr/bin/env bash
# The bash completion of vetra-flash offers exactly the subcommands and the
# options its --help lists, and for each subcommand exactly the options its own
# --help lists.
#   tests/cli/completion-check.sh VETRA_FLASH COMPLETION_FILE
set -euo pipefail
tool=$1
source "$2"

# Words the completion offers for the command line "$@" plus an empty or given last word.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vetra_flash
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

# Subcommands from --help: the first word of each entry under "Subcommands:"
# (indented by two; a description's further lines are indented deeper).
help_commands() {
    "$tool" --help | awk '/^Subcommands:/ {on = 1; next} /^[A-Z]/ {on = 0} on && /^  [^ ]/ {print $1}' | sort
}

# Options from the --help of the tool or of a subcommand (none for the tool's
# own): every --long and -s name in the Options section.
help_options() {
    "$tool" "$@" --help | awk '/^Options:/ {on = 1; next} /^[A-Z]/ {on = 0} on' |
        grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u
}

failed=0
if ! diff <(help_commands) <(complete_line vetra-flash ""); then
    echo "subcommands: completion (>) differs from --help (<)" >&2
    failed=1
fi
if ! diff <(help_options) <(complete_line vetra-flash "-"); then
    echo "options: completion (>) differs from --help (<)" >&2
    failed=1
fi
for command in $(help_commands); do
    if ! diff <(help_options "$command") <(complete_line vetra-flash "$command" "-"); then
        echo "$command: completion (>) differs from --help (<)" >&2
        failed=1
    fi
done
exit $failed
