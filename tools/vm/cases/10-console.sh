# The program on tty1 through a real login, the keys typed by the host; its
# alerts go to the sound card, which the host's recording checks.
exec python3 /opt/tallimer-test/lib/console_check.py
