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

# User and system time of a process, in clock ticks: "USER SYSTEM".
user_system_ticks() {
  local stat fields
  stat=$(<"/proc/$1/stat")
  read -ra fields <<<"${stat##*) }"
  echo "${fields[11]} ${fields[12]}"
}

# Steal time of the listed CPUs (cpu_words), summed, in clock ticks: time the hypervisor ran
# something else on them. On a shared virtual machine it comes and goes, and every figure it
# falls on is low.
steal_ticks() {
  awk -v want="$1" '/^cpu[0-9]/ {
    cpu = substr($1, 4) + 0
    if (index(want, " " cpu " ")) s += $9 } END {print s + 0}' /proc/stat
}

# Steal TICKS over SECONDS as a whole percentage of the CPUs in WORDS.
steal_share() {
  awk -v t="$1" -v n="$(wc -w <<<"$2")" -v s="$3" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.0f", 100 * t / hz / s / n}'
}
