#!/usr/bin/python3
"""SMTP server on 127.0.0.1 for the mail tests (Debian's python3-aiosmtpd).

Prints "PORT <n>" once it listens, then writes every accepted message to OUTDIR/<n>.json with the
envelope and the raw data. Modes: plain, starttls (STARTTLS offered and required), tls (implicit).
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Handler:
    def __init__(self, outdir, refuse, reject_data):
        self.outdir = outdir
        self.refuse = set(a.lower() for a in refuse)
        self.reject_data = reject_data
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.reject_data:
            return self.reject_data
        self.count += 1
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        record = {
            "from": str(msg["from"]),
            "to": [str(a.addr_spec) for a in msg["to"].addresses] if msg["to"] else [],
            "subject": str(msg["subject"]) if msg["subject"] is not None else None,
            "content_type": msg.get("content-type", ""),
            "cte": msg.get("content-transfer-encoding", ""),
            "mime_version": msg.get("mime-version", ""),
            "date": msg.get("date", ""),
            "body": msg.get_content() if not msg.is_multipart() else None,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", "replace"),
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "auth": bool(session.authenticated),
        }
        tmp = os.path.join(self.outdir, "%d.tmp" % self.count)
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(self.outdir, "%d.json" % self.count))
        return "250 Message accepted"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "tls", "plain-auth"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--outdir", required=True)
    p.add_argument("--auth", help="user:password that the server requires")
    p.add_argument("--auth-optional", action="store_true", help="offer AUTH without requiring it")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--reject-data", help="the reply to every message instead of accepting it")
    a = p.parse_args()

    ctx = None
    if a.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)

    handler = Handler(a.outdir, a.refuse, a.reject_data)
    auth_user, auth_pass = (a.auth.split(":", 1) if a.auth else (None, None))

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == auth_user and auth_data.password.decode() == auth_pass
        return AuthResult(success=ok, handled=False)

    def factory():
        kw = dict(hostname="localhost", enable_SMTPUTF8=True)
        if a.mode == "starttls":
            kw.update(tls_context=ctx, require_starttls=True)
        if a.auth:
            kw.update(authenticator=authenticator, auth_required=not a.auth_optional,
                      auth_require_tls=(a.mode != "plain-auth"))
        return SMTP(handler, **kw)

    async def run():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(factory, host="127.0.0.1", port=0,
                                          ssl=ctx if a.mode == "tls" else None)
        port = server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        # Ends with the test: stdin closes when the test process goes.
        await loop.run_in_executor(None, sys.stdin.read)
        server.close()

    asyncio.run(run())


if __name__ == "__main__":
    main()
