"""make e2e: a bounce probe from a Mailman list to one of its members, as
Mailman sends one when the member's bounces add up.

Usage: mailman shell -l LIST -r mailman_probe.send ADDRESS
"""
from mailman.app.bounces import send_probe
from mailman.config import config


def send(mlist, address):
    member = mlist.members.get_member(address)
    if member is None:
        raise SystemExit(f"{address} is not a member of {mlist.list_id}")
    send_probe(member, message_id="<e2e-probe@e2e.test>")
    config.db.commit()
