# The black-box checks that need root itself (tests/blackbox/as_root): device
# nodes as the list, and as what a name re-pointed during a question leads to.
# The harness, the tests and their tools (libfaketime, strace) run as root here.
exec python3 /opt/tallimer-test/lib/blackbox_as_root.py as_root.test_device_nodes
