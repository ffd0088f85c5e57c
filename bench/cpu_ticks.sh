# Sourced by the load benchmarks: CPU time read from /proc.

# CPU time (user + system) in clock ticks of each given /proc/PID or /proc/PID/task/TID.
cpu_ticks_each() {
  local entry stat fields
  for entry in "$@"; do
    stat=$(<"$entry/stat")
    read -ra fields <<<"${stat##*) }"
    echo -n "$((fields[11] + fields[12])) "
  done
}
