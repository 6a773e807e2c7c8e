"""The address limits of OKX, Bybit and Hyperliquid, as sliding windows of
arrival times and weights."""

import collections
import math
import threading
import time


class SlidingWindow:
    """At most `limit` weight admitted per key in any `seconds`, a request
    weighing 1 unless told; a request turned away does not count."""

    def __init__(self, limit, seconds):
        self.limit = limit
        self.seconds = seconds
        self.arrivals = collections.defaultdict(collections.deque)  # (time, weight)
        self.used = collections.defaultdict(int)
        self.lock = threading.Lock()

    def _expire(self, key, now):
        arrivals = self.arrivals[key]
        while arrivals and arrivals[0][0] <= now - self.seconds:
            self.used[key] -= arrivals.popleft()[1]

    def admit(self, key, weight=1):
        now = time.monotonic()
        with self.lock:
            self._expire(key, now)
            if self.used[key] + weight > self.limit:
                return False
            self.arrivals[key].append((now, weight))
            self.used[key] += weight
            return True

    def charge(self, key, weight):
        """Weight an admitted request adds once its answer is known."""
        with self.lock:
            self.arrivals[key].append((time.monotonic(), weight))
            self.used[key] += weight


class BanningWindow:
    """A sliding window whose first refusal bans the key for `ban_seconds`
    (None: for the rest of the mock's life), as Bybit bans an address."""

    def __init__(self, requests, seconds, ban_seconds):
        self.window = SlidingWindow(requests, seconds)
        self.ban_seconds = math.inf if ban_seconds is None else ban_seconds
        self.banned_until = {}
        self.lock = threading.Lock()

    def admit(self, key):
        now = time.monotonic()
        with self.lock:
            if self.banned_until.get(key, -math.inf) > now:
                return False
            if self.window.admit(key):
                return True
            self.banned_until[key] = now + self.ban_seconds
            return False
