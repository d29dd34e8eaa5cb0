# Sourced by the end-to-end scripts: check WHAT COMMAND... runs the command,
# says "ok: WHAT" or "FAILED: WHAT", and counts the failures in $failures, so
# that a script reports every failed check before it ends.
failures=0
check() {
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
