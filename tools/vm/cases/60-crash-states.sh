#!/bin/bash
# Every crash state of one save, replayed from a block log.
#
# For each file system and save path, the list's file system is made on the
# data disk and given the old list. The save of one answer then runs on a
# writable snapshot of that disk, through the kernel's log-writes target,
# which logs every block write with its FLUSH and FUA flags onto the log disk;
# marks in the log say where the program started and where it had returned.
# So the data disk keeps the starting state, and blocklog replays the log onto
# it a prefix at a time, in the order of the log: up to the start mark (the
# mount's writes), then up to each write and each FLUSH or FUA entry until the
# program had returned, then the whole log (the unmount). Each state is
# mounted on a snapshot of its own, so that the journal's recovery writes
# beside it, and must read as the old list or the new one; from the save's
# last flush on, as the new one. A name beside the list must be one that the
# next run removes, and that run must remove it.
#
# Not covered: writes reordered between two flushes (a state that holds a
# later write without an earlier one), and a write torn inside its sectors.
#
# Disks, found by their serial numbers (tools/vm/disks): crash-data, the
# list's file system; crash-log, the block log; crash-cow, the snapshots'
# changes.
set -u
. /opt/tallimer-test/lib/case.sh
tallimer=$test_dir/tallimer
top=/run/crash-states

disk() {
  local block
  for block in /sys/block/vd*; do
    if [ "$(cat "$block/serial" 2>/dev/null)" = "$1" ]; then
      echo "/dev/${block##*/}"
      return 0
    fi
  done
  return 1
}

# Runs a command quietly; on failure, keeps its output for the FAIL line.
quiet() {
  if ! output=$("$@" 2>&1); then
    why="$* failed: $(echo "$output" | tr '\n' ' ' | cut -c1-300)"
    return 1
  fi
}

# No udev runs here, so nothing makes /dev/mapper's names: a mapped device is
# reached by the node that the kernel makes for it (/dev/dm-N).
dm() { quiet dmsetup --noudevsync "$@"; }

# dm_create NAME TABLE: sets node to the new device's node.
dm_create() {
  local block mapped
  dm create "$1" --table "$2" || return 1
  for block in /sys/block/dm-*; do
    read -r mapped <"$block/dm/name" && [ "$mapped" = "$1" ] && node=/dev/${block##*/} && return 0
  done
  why="the mapped device $1 has no node"
  return 1
}

mount_fs() { # mount_fs FS DEVICE DIRECTORY [OPTIONS]
  local options=${4:-rw}
  case $1 in
    # Every replayed state is the same file system: none may be taken for a
    # second device of it, or for one already known with a later generation.
    btrfs) quiet btrfs device scan --forget && quiet mount -t btrfs -o "$options" "$2" "$3" ;;
    # The copies share one UUID.
    xfs) quiet mount -t xfs -o "nouuid,$options" "$2" "$3" ;;
    *) quiet mount -t "$1" -o "$options" "$2" "$3" ;;
  esac
}

make_fs() { # make_fs FS DEVICE: no discards, and nothing left for a later mount to write
  case $1 in
    ext4) quiet mkfs.ext4 -q -F -b 4096 -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    xfs) quiet mkfs.xfs -q -f -K "$2" ;;
    btrfs) quiet mkfs.btrfs -q -f -K "$2" ;;
  esac
}

# Whether FILE reads as the old or the new list (WHICH): its very bytes, or
# those followed by a 1Ah and anything, which a load never reads.
declare -A marked_size
reads_as() {
  cmp -s "$1" "$top/$2" || cmp -s -n "${marked_size[$2]}" "$1" "$top/$2.1a"
}

cleanup() {
  umount "$top/state" "$top/save" "$top/setup" 2>/dev/null
  dmsetup remove crash-state 2>/dev/null
  dmsetup remove crash-log 2>/dev/null
  dmsetup remove crash-save 2>/dev/null
}

# Sets names to the names in DIRECTORY besides the list and its second link.
others_in() {
  local name
  names=
  for name in "$1"/* "$1"/.*; do
    name=${name##*/}
    case $name in . | .. | bills.txt | bills-link.txt | '*' | '.*') ;; *) names+="$name " ;; esac
  done
}

ended_by() {
  if [ "$1" = flush ]; then echo "at a FLUSH or FUA entry"; else echo "after a write"; fi
}

# check_states FS PATH: replays the log and checks every state; sets why, count, flushes,
# new_from and leftovers.
check_states() {
  local fs=$1 path=$2 state end need at from=0 name kind previous=old other
  count=0 flushes=0 new_from=
  local states
  states=$(blocklog states "$log" saved start 2>&1) || {
    why="blocklog states: $states"
    return 1
  }
  while read -r state end need at; do
    [ "$state" = state ] || continue
    quiet blocklog apply "$log" "$data" "$from" "$end" || return 1
    from=$end
    count=$((count + 1))
    [ "$at" = flush ] && flushes=$((flushes + 1))
    [ "$need" = new ] && [ -z "$new_from" ] && new_from=$count
    dm_create crash-state "0 $sectors snapshot $data $cow N 8" || return 1
    # Read-only, which still recovers the journal (onto the snapshot), and
    # leaves nothing to write back at the unmount.
    if ! mount_fs "$fs" "$node" "$top/state" ro; then
      why="state $count (entries 0-$end) does not mount: $why"
      return 1
    fi
    local home=$top/state/home
    # The list as the state before read is the likelier one.
    other=old
    [ "$previous" = old ] && other=new
    if reads_as "$home/bills.txt" "$previous"; then
      kind=$previous
    elif reads_as "$home/bills.txt" "$other"; then
      kind=$other
    else
      kind=mixed
    fi
    [ "$kind" = mixed ] || previous=$kind
    if [ "$kind" = mixed ] || { [ "$need" = new ] && [ "$kind" != new ]; }; then
      why="state $count (entries 0-$end, $(ended_by "$at")) reads as $kind, not $need: $(od -An -c "$home/bills.txt" | tr -s ' \n' ' ' | cut -c1-200)"
      return 1
    fi
    if [ "$path" != rename ] && ! [ "$home/bills.txt" -ef "$home/bills-link.txt" ]; then
      why="state $count (entries 0-$end): the hard link no longer names the list"
      return 1
    fi
    others_in "$home"
    if [ -n "$names" ]; then
      for name in $names; do
        case $name in
          .bills.txt.new-*) ;;
          *)
            why="state $count (entries 0-$end) holds $name, which no run removes"
            return 1
            ;;
        esac
      done
      # The next run, which ends at its first question as the input ends.
      quiet mount -o remount,rw "$top/state" || return 1
      (cd "$home" && "$tallimer" </dev/null >/dev/null 2>&1)
      others_in "$home"
      if [ -n "$names" ]; then
        why="state $count (entries 0-$end): the next run leaves $names"
        return 1
      fi
      leftovers=$((leftovers + 1))
    fi
    quiet umount "$top/state" || return 1
    dm remove crash-state || return 1
  done <<<"$states"
  [ -n "$new_from" ] || {
    why="no state had to be new"
    return 1
  }
}

# run_case FS PATH: PATH is rename, in-place (a hard-linked list of one
# answer), shrinking (a hard-linked list that a new month shortens) or growing
# (a hard-linked list with LF line ends, which the save writes with CR LF).
run_case() {
  local fs=$1 path=$2 month previous answer
  month=$(date +%-m)
  previous=$(((month + 10) % 12 + 1))
  if [ "$path" = shrinking ]; then
    printf ' %d \r\nPhone\r\n1\r\npaid-in-full\r\nWater\r\n1\r\npaid-in-full\r\n' "$previous" >"$top/old"
    printf ' %d \r\nPhone\r\n1\r\ny\r\nWater\r\n1\r\ny\r\n' "$month" >"$top/new"
    answer=yy
  elif [ "$path" = growing ]; then
    printf '%d\nPhone\n1\nN\n' "$month" >"$top/old"
    printf ' %d \r\nPhone\r\n1\r\ny\r\n' "$month" >"$top/new"
    answer=y
  else
    printf ' %d \r\nPhone\r\n1\r\nN\r\n' "$month" >"$top/old"
    printf ' %d \r\nPhone\r\n1\r\ny\r\n' "$month" >"$top/new"
    answer=y
  fi
  local list
  for list in old new; do
    {
      cat "$top/$list"
      printf '\032'
    } >"$top/$list.1a"
    marked_size[$list]=$(stat -c %s "$top/$list.1a")
  done
  make_fs "$fs" "$data" || return 1
  mount_fs "$fs" "$data" "$top/setup" || return 1
  mkdir "$top/setup/home"
  cp "$top/old" "$top/setup/home/bills.txt"
  [ "$path" = rename ] || ln "$top/setup/home/bills.txt" "$top/setup/home/bills-link.txt"
  quiet umount "$top/setup" || return 1

  # The log's super block is rewritten only at a mark or a FUA write: an old
  # log's count must not survive into this one.
  quiet dd if=/dev/zero of="$log" bs=4096 count=1 oflag=direct status=none || return 1
  dm_create crash-save "0 $sectors snapshot $data $cow N 8" || return 1
  dm_create crash-log "0 $sectors log-writes $node $log" || return 1
  mount_fs "$fs" "$node" "$top/save" || return 1
  quiet dmsetup message crash-log 0 mark start || return 1
  (cd "$top/save/home" && printf %s "$answer" | "$tallimer" >/dev/null 2>&1)
  quiet dmsetup message crash-log 0 mark saved || return 1
  # (A list that the save shortened in place ends in one 1Ah.)
  if ! reads_as "$top/save/home/bills.txt" new; then
    why="the save itself did not write the new list"
    return 1
  fi
  quiet umount "$top/save" || return 1
  dm remove crash-log || return 1
  dm remove crash-save || return 1
  check_states "$fs" "$path"
}

data=$(disk crash-data) && log=$(disk crash-log) && cow=$(disk crash-cow) || {
  fail crash-states "the disks crash-data, crash-log and crash-cow are not all there"
  exit 0
}
sectors=$(blockdev --getsz "$data")
mkdir -p "$top/setup" "$top/save" "$top/state"
for module in dm-log-writes dm-snapshot xfs btrfs; do modprobe "$module" 2>/dev/null; done
echo "INFO crash-states: the states of each save are prefixes of its block log in log order:" \
  "after the mount, after each write and each FLUSH or FUA entry until the program returns," \
  "and after the unmount; writes reordered between two flushes and sectors torn inside one" \
  "write are not explored"
for fs in ext4 xfs btrfs; do
  for path in rename in-place shrinking growing; do
    why= count=0 flushes=0 new_from= leftovers=0
    if run_case "$fs" "$path"; then
      pass "crash-$fs-$path" "$count states replayed ($flushes at a FLUSH or FUA entry), each" \
        "the old list or the new one, the new one from state $new_from on (the save's last" \
        "flush); $leftovers with a new file beside the list, which the next run removed"
    else
      fail "crash-$fs-$path" "$why"
    fi
    cleanup
  done
done
rm -rf "$top"
exit 0
