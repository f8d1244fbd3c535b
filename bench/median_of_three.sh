# Sourced by the whole-command timing scripts. median_of_three LABEL
# COMMAND...: runs the command three times as a process (its standard output
# discarded) and prints "LABEL: runs A/B/C, median M s", seconds of wall
# clock, runs sorted.
median_of_three() {
    local label=$1
    shift
    local times=()
    for run in 1 2 3; do
        local start=$EPOCHREALTIME
        "$@" >/dev/null
        local end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
    done
    local sorted
    sorted=$(printf '%s\n' "${times[@]}" | sort -g)
    printf '%s: runs %s, median %.2f s\n' "$label" "$(echo $sorted | tr ' ' '/')" "$(echo "$sorted" | sed -n 2p)"
}
