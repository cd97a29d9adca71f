# Sourced by the scripts that run a server for a person at the terminal.

# relay_to_terminal LOG PREFIX COMMAND [ARGUMENT...]
# Starts the command in the background. Everything it prints (standard output
# and error) goes to the file LOG and, line by line as it comes, to this
# script's standard error after PREFIX, for as long as the command runs: what
# it says late (a code it "mails") reaches the person too. Sets RELAYED_PID to
# the command's own process id.
relay_to_terminal() {
  local log="$1" prefix="$2"
  shift 2
  "$@" > >(tee "$log" | while IFS= read -r line; do printf '%s%s\n' "$prefix" "$line"; done >&2) 2>&1 &
  RELAYED_PID=$!
}
