#!/usr/bin/python3
"""A loopback FTP server for korvo's tests.

Serves ROOT on 127.0.0.1 at a free port and prints the port on standard
output once it accepts connections. Account `user`/`secret` and anonymous
logons both have full rights on ROOT. Flags select faults that a test needs
on demand:

  --abort-retr-after N  RETR sends N bytes, closes the data connection and
                        replies 426.
  --refuse-stor         STOR is answered 553.
  --fail-stor-at-end    STOR takes all the data, then replies 451.
  --fail-stor-after N   STOR takes about N bytes, then closes the data
                        connection and replies 452 (as on a full disk).
  --stall-retr          RETR is answered 150, then nothing: no data, no end.
  --silent              accept TCP connections and never send anything.
  --refuse-extended     EPSV and EPRT are answered 500 (PASV and PORT work).
  --pasv-address ADDR   name ADDR in PASV replies instead of the real one.
  --rate-limit N        data connections move at most N bytes a second
                        each way (a slow server).
  --command-log FILE    append every command line received to FILE
                        (the argument of PASS is masked).
"""
import argparse
import io
import logging
import socket
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import (DTPHandler, FTPHandler, FileProducer,
                                ThrottledDTPHandler)
from pyftpdlib.servers import FTPServer

FULL_RIGHTS = "elradfmwMT"


class AbortingDTPHandler(DTPHandler):
    """Ends every outgoing transfer as aborted once its data is sent."""

    def handle_close(self):
        if not self._closed and not self.receive:
            self.transfer_finished = False
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self.close()
            return
        DTPHandler.handle_close(self)


class FailingStoreDTPHandler(DTPHandler):
    """Takes all the data of an upload, then reports a failure."""

    def handle_close(self):
        if not self._closed and self.receive:
            self.transfer_finished = False
            self._resp = ("451 Requested action aborted: local error in processing.",
                          logging.debug)
            self.close()
            return
        DTPHandler.handle_close(self)


class StoreLimitDTPHandler(DTPHandler):
    """Gives up an upload once it has received `limit` bytes."""

    limit = 0

    def handle_read(self):
        DTPHandler.handle_read(self)
        if (self.receive and not self._closed
                and self.tot_bytes_received >= self.limit):
            self.transfer_finished = False
            self._resp = ("452 Requested action not taken: insufficient storage.",
                          logging.debug)
            self.close()

    handle_read_event = handle_read  # the base class binds its own


class TestHandler(FTPHandler):
    abort_retr_after = None
    refuse_stor = False
    refuse_extended = False
    stall_retr = False
    command_log = None

    def pre_process_command(self, line, cmd, arg):
        if self.command_log:
            shown = "PASS ****" if cmd == "PASS" else line
            with open(self.command_log, "a", encoding="utf-8", errors="replace") as log:
                log.write(shown + "\n")
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_EPSV(self, line=""):
        if self.refuse_extended:
            self.respond("500 Command \"EPSV\" not understood.")
            return
        FTPHandler.ftp_EPSV(self, line)

    def ftp_EPRT(self, line=""):
        if self.refuse_extended:
            self.respond("500 Command \"EPRT\" not understood.")
            return
        FTPHandler.ftp_EPRT(self, line)

    def ftp_RETR(self, file):
        if self.stall_retr:
            self.respond("150 File status okay. About to open data connection.")
            return None
        if self.abort_retr_after is None:
            return FTPHandler.ftp_RETR(self, file)
        try:
            with open(file, "rb") as source:
                head = source.read(self.abort_retr_after)
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        producer = FileProducer(io.BytesIO(head), self._current_type)
        self.push_dtp_data(producer, isproducer=True, cmd="RETR")
        return file

    def ftp_STOR(self, file, mode="w"):
        if self.refuse_stor:
            self.respond("553 Requested action not taken: file name not allowed.")
            return None
        return FTPHandler.ftp_STOR(self, file, mode)


def serve_silently():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # kept open, never written to


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--abort-retr-after", type=int)
    parser.add_argument("--refuse-stor", action="store_true")
    parser.add_argument("--fail-stor-at-end", action="store_true")
    parser.add_argument("--fail-stor-after", type=int)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--stall-retr", action="store_true")
    parser.add_argument("--refuse-extended", action="store_true")
    parser.add_argument("--pasv-address")
    parser.add_argument("--command-log")
    parser.add_argument("--rate-limit", type=int)
    args = parser.parse_args()

    if args.silent:
        serve_silently()
        return

    warnings.simplefilter("ignore")  # write rights for anonymous are intended
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user("user", "secret", args.root, perm=FULL_RIGHTS)
    authorizer.add_anonymous(args.root, perm=FULL_RIGHTS)

    handler = TestHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0  # refuse at once; tests need no brake
    handler.abstracted_fs = AbstractedFS
    handler.command_log = args.command_log
    handler.abort_retr_after = args.abort_retr_after
    handler.refuse_stor = args.refuse_stor
    handler.refuse_extended = args.refuse_extended
    handler.stall_retr = args.stall_retr
    if args.pasv_address:
        handler.masquerade_address = args.pasv_address
    if args.abort_retr_after is not None:
        handler.dtp_handler = AbortingDTPHandler
    if args.fail_stor_at_end:
        handler.dtp_handler = FailingStoreDTPHandler
    if args.fail_stor_after is not None:
        StoreLimitDTPHandler.limit = args.fail_stor_after
        handler.dtp_handler = StoreLimitDTPHandler

    if args.rate_limit:
        ThrottledDTPHandler.read_limit = args.rate_limit
        ThrottledDTPHandler.write_limit = args.rate_limit
        handler.dtp_handler = ThrottledDTPHandler

    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
