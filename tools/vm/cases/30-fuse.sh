# The home checks on a FUSE file system: bindfs over a directory of the guest.
. /opt/tallimer-test/lib/case.sh
set -e
trap 'fail fuse-setup "the command at line $LINENO of $0 failed"' ERR
mkdir -p /srv/fuse /mnt/fuse
chown user:user /srv/fuse
bindfs -o allow_other /srv/fuse /mnt/fuse
set +e
trap - ERR
grep ' fuse' /proc/mounts
as_user python3 $test_dir/lib/home_checks.py fuse /mnt/fuse
fusermount3 -u /mnt/fuse
