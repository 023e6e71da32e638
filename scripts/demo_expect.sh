# What every demo step of scripts/run checks of its own output, sourced by
# each demo: a step that shows nothing it should fails the demo loudly.
#   demo_expect STEP TEXT PATTERN...   each PATTERN (grep -E) must match a line
#   demo_expect_none STEP TEXT         TEXT must be empty
# DEMO names the demo in the messages (default: the script's name).

demo_fail() {
  echo "${DEMO:-$(basename "$0")}: FAILED: $1" >&2
  exit 1
}

demo_expect() {
  local step=$1 text=$2 pattern
  shift 2
  for pattern in "$@"; do
    if ! grep -Eq -- "$pattern" <<<"$text"; then
      {
        echo "${DEMO:-$(basename "$0")}: FAILED: $step: no line matches '$pattern'; the step showed:"
        if [ -n "$text" ]; then sed 's/^/    | /' <<<"$text"; else echo "    (nothing)"; fi
      } >&2
      exit 1
    fi
  done
}

demo_expect_none() {
  if [ -n "$2" ]; then
    {
      echo "${DEMO:-$(basename "$0")}: FAILED: $1: expected nothing; the step showed:"
      sed 's/^/    | /' <<<"$2"
    } >&2
    exit 1
  fi
}
