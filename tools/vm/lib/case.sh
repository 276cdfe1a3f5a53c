# Sourced by the guest's cases: result lines and requests to the host.
# A case prints "PASS name: detail" or "FAIL name: detail" for each check.
test_dir=/opt/tallimer-test
seed=$(cat $test_dir/seed)
export PATH=$test_dir/bin:$PATH

pass() {
  local name=$1
  shift
  echo "PASS $name: $*"
}

fail() {
  local name=$1
  shift
  echo "FAIL $name: $*"
}

# request WORDS...: asks the host (keys QCODE..., screendump NAME) and waits
# for its answer on fd 3.
request() {
  local reply
  echo "@@ $*"
  IFS= read -r reply <&3 || return 1
  [ "$reply" = "@@ ok" ]
}

# as_user COMMAND...: runs a command as the login user, without the audio
# group, so that its runs ring the bell and the sound card records only the
# alerts that a case announces with "@@ alerts N".
as_user() {
  setpriv --reuid=1000 --regid=1000 --clear-groups --reset-env "$@"
}
