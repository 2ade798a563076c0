"""proxy.py - a loopback TCP proxy for the soak's fault runs: it forwards one connection to the emulator and
cuts it after a given number of bytes in one direction, or from there on lets them through one at a time,
as a slow device would. Portable test code.

    cutter = Cutter(emulator_address, "up", 40)    # point devcfg at cutter.address; cutter.close() at the end
    slow = Cutter(emulator_address, "down", 26, trickle=0.5)    # after 26 bytes, one byte every 0.5 s
"""
import time
import socket
import threading


class Cutter:
    """A loopback TCP proxy in front of the emulator that forwards up to limit bytes in one direction ("up":
    client to device, "down": device to client), then closes both sides of the connection; with trickle,
    it forwards the bytes after the limit one at a time with that many seconds before each instead."""

    def __init__(self, target, direction, limit, trickle=None):
        host, port = target.rsplit(":", 1)
        self.target = (host, int(port))
        self.direction, self.limit, self.trickle = direction, limit, trickle
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        device = socket.create_connection(self.target)
        done = threading.Event()

        def pump(src, dst, limited):
            left = self.limit if limited else None
            try:
                while not done.is_set():
                    chunk = src.recv(65536 if left is None else max(1, min(65536, left)))
                    if not chunk:
                        break
                    if left == 0 and self.trickle is not None:
                        for i in range(len(chunk)):
                            time.sleep(self.trickle)
                            if done.is_set():
                                break
                            dst.sendall(chunk[i:i + 1])
                        continue
                    if left == 0:
                        break
                    if left is not None:
                        chunk = chunk[:left]
                        left -= len(chunk)
                    dst.sendall(chunk)
            except OSError:
                pass
            done.set()
            for s in (client, device):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        ups = threading.Thread(target=pump, args=(client, device, self.direction == "up"))
        downs = threading.Thread(target=pump, args=(device, client, self.direction == "down"))
        ups.start()
        downs.start()
        ups.join()
        downs.join()
        client.close()
        device.close()

    def close(self):
        self.listener.close()
        self.thread.join(5)
