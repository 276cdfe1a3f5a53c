# The guest exports a directory over NFS and mounts it back over loopback,
# once with version 4.2 and once with version 3 (locks through lockd and
# statd); the home checks run on each mount.
. /opt/tallimer-test/lib/case.sh
set -e
trap 'fail nfs-setup "the command at line $LINENO of $0 failed"' ERR
export_dir=/srv/nfs
mkdir -p $export_dir /mnt/nfs4.2 /mnt/nfs3 /run/rpcbind /var/lib/nfs/sm /var/lib/nfs/v4recovery
# A tmpfs has no device number of its own to name it by: the export gives one.
mount -t tmpfs -o mode=755 tmpfs $export_dir
mkdir $export_dir/v4.2 $export_dir/v3
chown user:user $export_dir/v4.2 $export_dir/v3
echo "$export_dir 127.0.0.1(rw,sync,no_subtree_check,fsid=1)" >/etc/exports
mountpoint -q /proc/fs/nfsd || mount -t nfsd nfsd /proc/fs/nfsd
rpcbind -w
rpc.statd
exportfs -ra
rpc.mountd
# Short grace and lease times: a new server refuses locks for its grace time.
rpc.nfsd --grace-time 10 --lease-time 10 4
mount -t nfs -o vers=4.2 127.0.0.1:$export_dir /mnt/nfs4.2
mount -t nfs -o vers=3 127.0.0.1:$export_dir /mnt/nfs3
set +e
trap - ERR
grep ' nfs' /proc/mounts
as_user python3 $test_dir/lib/home_checks.py nfs-v4.2 /mnt/nfs4.2/v4.2
as_user python3 $test_dir/lib/home_checks.py nfs-v3 /mnt/nfs3/v3
