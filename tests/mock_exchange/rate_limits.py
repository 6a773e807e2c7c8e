"""The address limits of OKX and Bybit, as sliding windows of arrival times."""

import collections
import math
import threading
import time


class SlidingWindow:
    """At most `requests` admitted per key in any `seconds`; a request turned
    away does not count."""

    def __init__(self, requests, seconds):
        self.requests = requests
        self.seconds = seconds
        self.arrivals = collections.defaultdict(collections.deque)
        self.lock = threading.Lock()

    def admit(self, key):
        now = time.monotonic()
        with self.lock:
            arrivals = self.arrivals[key]
            while arrivals and arrivals[0] <= now - self.seconds:
                arrivals.popleft()
            if len(arrivals) >= self.requests:
                return False
            arrivals.append(now)
            return True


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
