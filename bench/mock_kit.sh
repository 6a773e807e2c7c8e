# Shared by the benchmarks that run the tool against the local mock exchange:
# source it after setting ROOT, BUILD_DIR and WORK (a fresh directory). It
# installs the packages missing (./deps.sh bench), builds the tool (Release), starts the mock over TLS on loopback with its
# own test authority, and runs the tool in a private mount namespace that
# trusts that authority, as the tests do (so it needs root). The caller's
# EXIT trap calls stop_mock.

MOCK=$ROOT/tests/mock_exchange
"$ROOT/deps.sh" bench
for tool in python3 openssl unshare sqlite3 cmake; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
# Debian's interpreter starts fastest; a version manager's shim may not.
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
mock_pid=

build_tool() {
  echo "Building the tool (Release) in $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD_DIR" --target dozozur -j2 >/dev/null
  TOOL=$BUILD_DIR/dozozur
  # Every venue's host options, as the help lists them from the venue table:
  # a new venue's come with its row.
  mapfile -t HOST_OPTIONS < <("$TOOL" --help | sed -n 's/^ *\(--EG-[^ ]*\) .*/\1/p')
  [[ ${#HOST_OPTIONS[@]} -gt 0 ]] || { echo "the help lists no host option" >&2; exit 2; }
}

# start_mock CONFIG_FILE: the mock serving CONFIG_FILE; sets host to its
# "127.0.0.1:PORT". Its requests go to $WORK/requests.log, and line for line
# the venue of each to $WORK/venues.log. The history file makes it build
# every row before it listens.
start_mock() {
  sh "$MOCK/make_certs.sh" "$WORK/certs"
  "$PYTHON" -B "$MOCK/mock_exchange.py" --config "$1" \
    --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key" \
    --port-file "$WORK/port" --log "$WORK/requests.log" --venue-log "$WORK/venues.log" \
    --history "$WORK/history.json" \
    >"$WORK/mock.out" 2>&1 &
  mock_pid=$!
  for _ in $(seq 200); do [[ -s $WORK/port ]] && break; sleep 0.05; done
  [[ -s $WORK/port ]] || { cat "$WORK/mock.out" >&2; exit 2; }
  host=127.0.0.1:$(cat "$WORK/port")
}

# Its status on SIGTERM must not become the script's under set -e, nor stop
# the caller's clean-up.
stop_mock() {
  if [[ -n $mock_pid ]]; then
    kill "$mock_pid" 2>/dev/null || true
    wait "$mock_pid" 2>/dev/null || true
  fi
  mock_pid=
}

# run_tool ARGS...: the tool with every venue's hosts at the mock, started
# by the command in the array TRACE when it holds one (strace and its options).
TRACE=()
run_tool() {
  local hosts=() option
  for option in "${HOST_OPTIONS[@]}"; do hosts+=("$option" "$host"); done
  unshare -m --propagation private sh -c \
    'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"' \
    sh "$WORK/certs/ca.pem" "${TRACE[@]}" "$TOOL" "${hosts[@]}" "$@"
}
