"""Reading a request's query as OKX and Bybit read it."""

import re
import urllib.parse

DIGITS = re.compile(r"^[0-9]{1,20}$")


def parameters(query):
    """Name to value, each percent-decoded once as UTF-8; the last of a
    repeated name counts."""
    return {name: values[-1] for name, values in
            urllib.parse.parse_qs(query, keep_blank_values=True).items()}


def decimal_text(units, places):
    """`units` times 10^-places written as the venues write rates: no
    trailing zeros, "0" for zero, exact (no binary floating point)."""
    sign = "-" if units < 0 else ""
    whole, fraction = divmod(abs(units), 10 ** places)
    fraction_text = ("%0*d" % (places, fraction)).rstrip("0")
    if not fraction_text:
        return "0" if whole == 0 else sign + str(whole)
    return "%s%d.%s" % (sign, whole, fraction_text)
