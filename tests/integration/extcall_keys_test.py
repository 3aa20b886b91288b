"""The key dialogue of the external call with the real call control: a
card whose numbers complete after a pause sends the INVITE about 5 s after
the last key, and three wrong PINs end the call with a BYE and lock the
account's PIN access, so that even the right PIN is refused afterwards;
a rated call ends with BYEs when the caller's credit runs out.
The tables, carriers and caller are those of extcall_test.py."""

import sys

from extcall_test import autodial_after_pause, credit_runs_out
from tarvelo_harness import fail


def main(binary):
    autodial_after_pause(binary)
    credit_runs_out(binary)
    print("extcall_keys: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: extcall_keys_test.py BINARY")
    main(sys.argv[1])
