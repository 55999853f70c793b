#!/usr/bin/python3
"""A scripted FTP server that misbehaves on demand, for korvo's tests.

Serves ROOT on 127.0.0.1 at a free port and prints the port on standard
output once it accepts connections. It speaks just enough FTP for korvo
(USER, PASS, TYPE, SIZE, PWD, CWD, MKD, EPSV, EPRT, PORT, RETR, STOR, QUIT)
and accepts any logon. --mode picks the one misbehaviour it shows:

  none              behaves.
  endless-greeting  the greeting is "220-" lines without end, sent fast.
  waiting-greeting  the greeting is "120" replies, one every 50 ms, for ever.
  huge-reply        CWD is answered by a well-formed multi-line reply of
                    10 MB ("250-" lines).
  endless-line      CWD is answered by "250 " and then bytes without a line
                    end, for ever.
  flood-retr        during RETR, the control connection carries FLOOD_MB
                    megabytes of "151" replies while the data is sent; 226
                    once both are through.
  abort-retr        RETR sends half the file, replies 426, then sends the
                    other half and closes the data connection.
  stall-retr        RETR is answered 150, the data connection is made, and
                    then nothing comes on either connection.
  stall-stor        STOR takes exactly 65536 bytes into the file and then
                    reads nothing more and never replies.
  impostor          before an active data connection is made, another
                    connection comes from 127.0.0.2: it sends "IMPOSTOR" and
                    records whether the client refused it.

--size-offset N adds N to every SIZE reply (the file is sent as it is).
--command-log FILE appends every command line received to FILE, and lines
starting with "*" for what the server observed.
"""
import argparse
import os
import socket
import threading
import time

LINE = b"x" * 70


class Session:
    def __init__(self, conn, args):
        self.conn = conn
        self.args = args
        self.mode = args.mode
        self.buffer = b""
        self.passive = None  # listening socket after EPSV
        self.active = None  # (host, port) after EPRT or PORT

    def log(self, text):
        if self.args.command_log:
            with open(self.args.command_log, "a", encoding="utf-8",
                      errors="replace") as log:
                log.write(text + "\n")

    def send(self, text):
        self.conn.sendall(text.encode() + b"\r\n")

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def hold(self):
        """Sends nothing more; returns when the client closes."""
        self.conn.settimeout(None)
        while self.conn.recv(65536):
            pass

    def run(self):
        try:
            self.greet()
            while True:
                line = self.read_line()
                if line is None:
                    return
                self.log("PASS ****" if line.startswith("PASS") else line)
                verb, _, argument = line.partition(" ")
                handler = getattr(self, "ftp_" + verb.upper(), None)
                if handler is None:
                    self.send("502 Command not implemented.")
                elif handler(argument) is False:
                    return
        except OSError:
            pass
        finally:
            self.conn.close()

    def greet(self):
        if self.mode == "endless-greeting":
            chunk = (b"220-" + LINE + b"\r\n") * 1000
            while True:
                self.conn.sendall(chunk)
        if self.mode == "waiting-greeting":
            while True:
                self.send("120 Service ready in 1 minute.")
                time.sleep(0.05)
        self.send("220 Scripted server ready.")

    def path(self, name):
        return os.path.join(self.args.root, name.lstrip("/"))

    def ftp_USER(self, _):
        self.send("331 Password required.")

    def ftp_PASS(self, _):
        self.send("230 Logged on.")

    def ftp_TYPE(self, _):
        self.send("200 Type set.")

    def ftp_PWD(self, _):
        self.send('257 "/" is the current directory.')

    def ftp_MKD(self, name):
        os.makedirs(self.path(name), exist_ok=True)
        self.send('257 "%s" created.' % name)

    def ftp_QUIT(self, _):
        self.send("221 Goodbye.")
        return False

    def ftp_CWD(self, _):
        if self.mode == "huge-reply":
            chunk = (b"250-" + LINE + b"\r\n") * 1000
            for _ in range(10 * 1024 * 1024 // len(chunk)):
                self.conn.sendall(chunk)
            self.send("250 Directory changed.")
        elif self.mode == "endless-line":
            self.conn.sendall(b"250 ")
            while True:
                self.conn.sendall(LINE * 1000)
        else:
            self.send("250 Directory changed.")

    def ftp_SIZE(self, name):
        try:
            size = os.path.getsize(self.path(name))
        except OSError:
            self.send("550 No such file.")
            return
        self.send("213 %d" % (size + self.args.size_offset))

    def ftp_EPSV(self, _):
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(4)
        port = self.passive.getsockname()[1]
        self.send("229 Entering Extended Passive Mode (|||%d|)." % port)

    def ftp_EPRT(self, argument):
        fields = argument.split(argument[:1])
        self.active = (fields[2], int(fields[3]))
        self.send("200 EPRT command successful.")

    def ftp_PORT(self, argument):
        numbers = [int(n) for n in argument.split(",")]
        self.active = (".".join(map(str, numbers[:4])),
                       numbers[4] * 256 + numbers[5])
        self.send("200 PORT command successful.")

    def try_impostor(self):
        impostor = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        impostor.settimeout(3)
        try:
            impostor.bind(("127.0.0.2", 0))
            impostor.connect(self.active)
            impostor.sendall(b"IMPOSTOR")
            got = impostor.recv(65536)
            self.log("* impostor refused" if not got
                     else "* impostor received %d bytes" % len(got))
        except ConnectionResetError:
            self.log("* impostor refused")
        except socket.timeout:
            self.log("* impostor kept open")
        except OSError as err:
            self.log("* impostor failed: %s" % err)
        finally:
            impostor.close()

    def open_data(self):
        if self.passive is not None:
            self.passive.settimeout(10)
            data, _ = self.passive.accept()
            self.passive.close()
            self.passive = None
            return data
        if self.mode == "impostor":
            self.try_impostor()
        return socket.create_connection(self.active, timeout=10)

    def ftp_RETR(self, name):
        try:
            with open(self.path(name), "rb") as source:
                contents = source.read()
        except OSError:
            self.send("550 No such file.")
            return None
        self.send("150 Opening data connection.")
        try:
            data = self.open_data()
        except OSError:
            self.send("425 Cannot open data connection.")
            return None
        if self.mode == "stall-retr":
            self.hold()
            data.close()
            return False
        if self.mode == "flood-retr":
            self.flood_while_sending(data, contents)
        elif self.mode == "abort-retr":
            self.abort_midway(data, contents)
            return None
        else:
            data.sendall(contents)
        data.close()
        self.send("226 Transfer complete.")
        return None

    def flood_while_sending(self, data, contents):
        sender = threading.Thread(target=data.sendall, args=(contents,))
        sender.start()
        chunk = (b"151 " + LINE + b"\r\n") * 1000
        for _ in range(self.args.flood_mb * 1024 * 1024 // len(chunk)):
            self.conn.sendall(chunk)
        sender.join()

    def abort_midway(self, data, contents):
        half = len(contents) // 2
        data.sendall(contents[:half])
        time.sleep(0.3)
        self.send("426 Connection closed; transfer aborted.")
        time.sleep(0.3)
        try:
            data.sendall(contents[half:])
        except OSError:
            self.log("* the client closed the data connection early")
        data.close()

    def ftp_STOR(self, name):
        self.send("150 Ok to send data.")
        try:
            data = self.open_data()
        except OSError:
            self.send("425 Cannot open data connection.")
            return None
        limit = 65536 if self.mode == "stall-stor" else None
        received = b""
        while limit is None or len(received) < limit:
            wanted = 65536 if limit is None else limit - len(received)
            chunk = data.recv(wanted)
            if not chunk:
                break
            received += chunk
        with open(self.path(name), "wb") as target:
            target.write(received)
        if self.mode == "stall-stor":
            self.hold()
            data.close()
            return False
        data.close()
        self.send("226 Transfer complete.")
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--mode", default="none")
    parser.add_argument("--size-offset", type=int, default=0)
    parser.add_argument("--flood-mb", type=int, default=64)
    parser.add_argument("--command-log")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        session = Session(conn, args)
        threading.Thread(target=session.run, daemon=True).start()


if __name__ == "__main__":
    main()
