#!/usr/bin/python3
# pty_keyboard.py FIFO NAME_FILE
# A keyboard on the hardware path for an Xorg server: the slave side of a pseudo-terminal, opened
# raw, that Xorg's kbd driver reads as a PC keyboard. NAME_FILE gets the slave's path once it is
# ready; every byte written to FIFO (AT set-1 scancodes) goes on to the master side, in order.
import os
import sys
import tty

master, slave = os.openpty()
tty.setraw(slave)
fifo, name_file = sys.argv[1], sys.argv[2]
os.mkfifo(fifo, 0o600)
with open(name_file + ".part", "w") as out:
    out.write(os.ttyname(slave) + "\n")
os.rename(name_file + ".part", name_file)
while True:
    # Each writer opens, writes and closes: the next one opens it anew.
    with open(fifo, "rb", buffering=0) as source:
        while data := source.read(256):
            os.write(master, data)
