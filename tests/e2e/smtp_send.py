#!/usr/bin/env python3
"""Sends one message over SMTP and prints the queue id that the server gave it.

Usage: smtp_send.py HOST PORT SENDER RECIPIENT MESSAGE_FILE

The message goes as bytes through the plain SMTP commands: send_message()
would rewrite body lines that begin with "From ".
"""
import re
import smtplib
import sys


def main() -> int:
    host, port, sender, recipient, path = sys.argv[1:6]
    with open(path, "rb") as message_file:
        message = message_file.read()
    with smtplib.SMTP(host, int(port), timeout=30) as smtp:
        smtp.ehlo()
        code, reply = smtp.mail(sender)
        if code != 250:
            raise SystemExit(f"MAIL FROM refused: {code} {reply!r}")
        code, reply = smtp.rcpt(recipient)
        if code not in (250, 251):
            raise SystemExit(f"RCPT TO refused: {code} {reply!r}")
        code, reply = smtp.data(message)
        if code != 250:
            raise SystemExit(f"DATA refused: {code} {reply!r}")
    queued = re.search(rb"queued as ([0-9A-Za-z]+)", reply)
    if queued is None:
        raise SystemExit(f"no queue id in {reply!r}")
    print(queued.group(1).decode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
