# The program through a screen reader and a braille display on tty2, after a real
# login: speakup's software synthesizer, read from /dev/softsynthu, against the same
# lines written by printf, and brltty's TTY driver on a pseudo-terminal.
exec python3 /opt/tallimer-test/lib/speech_check.py
