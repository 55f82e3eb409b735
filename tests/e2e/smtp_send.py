#!/usr/bin/env python3
"""Sends messages over SMTP, in one session, and prints the queue id that
the server gave each, one a line.

Usage: smtp_send.py HOST PORT SENDER RECIPIENT[,RECIPIENT...] MESSAGE_FILE...

Each message goes as bytes through the plain SMTP commands: send_message()
would rewrite body lines that begin with "From ".
"""
import re
import smtplib
import sys


def send(smtp: smtplib.SMTP, sender: str, recipient: str, path: str) -> str:
    with open(path, "rb") as message_file:
        message = message_file.read()
    code, reply = smtp.mail(sender)
    if code != 250:
        raise SystemExit(f"{path}: MAIL FROM refused: {code} {reply!r}")
    for each in recipient.split(","):
        code, reply = smtp.rcpt(each)
        if code not in (250, 251):
            raise SystemExit(f"{path}: RCPT TO {each} refused: {code} {reply!r}")
    code, reply = smtp.data(message)
    if code != 250:
        raise SystemExit(f"{path}: DATA refused: {code} {reply!r}")
    queued = re.search(rb"queued as ([0-9A-Za-z]+)", reply)
    if queued is None:
        raise SystemExit(f"{path}: no queue id in {reply!r}")
    return queued.group(1).decode()


def main() -> int:
    host, port, sender, recipient = sys.argv[1:5]
    paths = sys.argv[5:]
    if not paths:
        raise SystemExit(__doc__)
    with smtplib.SMTP(host, int(port), timeout=60) as smtp:
        smtp.ehlo()
        for path in paths:
            print(send(smtp, sender, recipient, path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
