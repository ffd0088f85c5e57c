# The checks' shared words, sourced by check.sh and check_arm64.sh: a check that counts its
# failures, fetches from the server on 8181 (each script runs in a network namespace of its
# own), and the wait for a server to answer.

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    echo "  ok   $1: $3"
  else
    echo "  FAIL $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

# The status and content type of one fetch from the server on 8181, with the request header
# $2 if given.
fetch() {
  curl -s -o /dev/null -w '%{http_code} %{content_type}' ${2:+-H "$2"} "http://localhost:8181$1" ||
    true
}
# Waits for the server started as PID $1 to answer, or for it to end; $2 tenths of a second at
# most (30 s unless given: an emulated server starts slower).
wait_for_server() {
  for _ in $(seq "${2:-300}"); do
    curl -s -o /dev/null localhost:8181/ && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
# The page, the module and the script with their exact types, once the server answers.
fetch_example() {  # fetch_example PID LABEL [TENTHS]
  if ! wait_for_server "$1" "${3:-300}"; then
    check "$2 starts and answers" "answering" "not answering"
    return
  fi
  check "$2 /" "200 text/html; charset=utf-8" "$(fetch /)"
  check "$2 /Talvora.wasm" "200 application/wasm" "$(fetch /Talvora.wasm)"
  check "$2 /Talvora.js" "200 text/javascript; charset=utf-8" "$(fetch /Talvora.js)"
}
