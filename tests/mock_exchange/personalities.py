"""The registry of the mock's venues: each personality module of this folder
registers itself here when it is imported, and the server routes every
request to the personality that claims it, so the server names no venue.

A personality gives the tool's name of its venue (the kit finds the venue's
stored number from it), the names of its APIs in --history and --apis (the
names tests and fault rules use), the members of the mock's configuration it
reads, the requests it claims (a method and a path prefix; the longest
claimed prefix wins, so the venue that claims "" answers what no other
claims), how it starts from its configuration, its answer to a request and
its limit answer.
"""

import importlib
import os
import pkgutil
import sys

FOLDER = os.path.dirname(os.path.abspath(__file__))


class Call:
    """One request as read whole: what a personality answers."""

    def __init__(self, number, method, path, query, body, content_type, address):
        self.number = number  # in the request log, from 1
        self.method = method
        self.path = path
        self.query = query
        self.body = body  # bytes of a POST, else None
        self.content_type = content_type
        self.address = address


class Personality:
    def __init__(self, venue, apis, config_keys, claims, start, answer, history, limit_answer):
        self.venue = venue
        self.apis = tuple(apis)
        self.config_keys = tuple(config_keys)
        self.claims = tuple(claims)  # (method, path prefix)
        self._start = start  # (the members of config_keys, clock) -> the venue's state
        self._answer = answer  # (server, state, call) -> Answer
        self._history = history  # state -> {api: {symbol: [[time, rate], ...]}}
        self._limit_answer = limit_answer  # () -> Answer
        self.state = None

    def start(self, config, clock):
        self.state = self._start(*[config.get(key, {}) for key in self.config_keys], clock)

    def answer(self, server, call):
        return self._answer(server, self.state, call)

    def history(self):
        return self._history(self.state)

    def limit_answer(self):
        return self._limit_answer()


REGISTERED = []


def register(**members):
    """Called by a personality module as it is imported."""
    REGISTERED.append(Personality(**members))


def load():
    """Every personality of this folder, each module imported once (the
    server's own module, run as the program, aside)."""
    program = os.path.splitext(os.path.basename(sys.modules["__main__"].__file__))[0]
    for module in sorted(info.name for info in pkgutil.iter_modules([FOLDER])):
        if module != program:
            importlib.import_module(module)
    return list(REGISTERED)


class Routes:
    """Which personality answers a method and a path."""

    def __init__(self, personalities):
        self.personalities = personalities

    def claimant(self, method, path):
        """The personality of the longest prefix claimed for `method` that
        `path` starts with; None when none claims it."""
        best, best_length = None, -1
        for personality in self.personalities:
            for claimed_method, prefix in personality.claims:
                if claimed_method == method and path.startswith(prefix) and \
                        len(prefix) > best_length:
                    best, best_length = personality, len(prefix)
        return best

    def host(self, method):
        """The personality that claims `method` at the root of the host."""
        return self.claimant(method, "/")
