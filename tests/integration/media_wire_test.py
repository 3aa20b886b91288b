#!/usr/bin/env python3
"""Our RTCP XR and T.38 packets as tshark decodes them.

A small program prints the packets our builders make (RTCP XR reports with
loss and duplicate run lengths, receipt times, DLRR, statistics summary and
VoIP metrics; UDPTL packets of a fax session); they are written into a
pcap as UDP on loopback and read back with tshark, which must decode every
packet as the right protocol, with the expected fields, and report nothing
malformed.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

RTCP_PORT = 40001
T38_PORT = 40100


def ip_checksum(header):
    total = sum(struct.unpack("!10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4_udp(payload, src, dst, sport, dport):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes(src), bytes(dst))
    header = header[:10] + struct.pack("!H", ip_checksum(header)) + header[12:]
    return header + udp


def write_pcap(path, packets, dport, step_us):
    """packets: payloads; written as raw IPv4 (link type 228), step_us apart."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228))
        t = 1_700_000_000 * 1_000_000
        for payload in packets:
            frame = ipv4_udp(payload, [127, 0, 0, 1], [127, 0, 0, 2], dport, dport)
            f.write(struct.pack("<IIII", t // 1_000_000, t % 1_000_000, len(frame), len(frame)))
            f.write(frame)
            t += step_us


def tshark(path, decode_as, fields):
    command = ["tshark", "-r", path, "-d", decode_as, "-T", "fields", "-E", "separator=|"]
    for field in fields:
        command += ["-e", field]
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def verbose(path, decode_as):
    return subprocess.run(["tshark", "-r", path, "-d", decode_as, "-V"], capture_output=True, text=True, timeout=60)


def problems(text):
    """Lines of a verbose decode that say a packet is not what it claims."""
    bad = []
    for line in text.splitlines():
        if "Malformed" in line or "Expert Info (Error" in line or "Expert Info (Warning" in line:
            bad.append(line.strip())
    return bad


def main():
    if len(sys.argv) != 2:
        print("usage: media_wire_test.py PROBE")
        return 2
    probe = sys.argv[1]
    if shutil.which("tshark") is None:
        print("tshark missing")
        return 77
    failures = []
    work = tempfile.mkdtemp(prefix="tarvelo-wire-")
    try:
        # RTCP XR every 5 s.
        out = subprocess.run([probe, "xr"], capture_output=True, text=True, timeout=30, check=True).stdout
        packets = [bytes.fromhex(line) for line in out.split()]
        if len(packets) != 3:
            failures.append(f"xr: {len(packets)} packets")
        pcap = os.path.join(work, "xr.pcap")
        write_pcap(pcap, packets, RTCP_PORT, 5_000_000)
        decode = f"udp.port=={RTCP_PORT},rtcp"
        rows = tshark(pcap, decode, ["rtcp.pt", "rtcp.xr.bt", "rtcp.xr.stats.lost", "rtcp.xr.voipmetrics.moslq"])
        lines = [l for l in rows.stdout.splitlines() if l]
        if rows.returncode != 0 or len(lines) != 3:
            failures.append(f"xr: tshark rc {rows.returncode}, {len(lines)} rows: {rows.stderr}")
        for number, line in enumerate(lines, 1):
            pt, types, lost, moslq = (line.split("|") + ["", "", "", ""])[:4]
            if pt != "207":
                failures.append(f"xr packet {number}: type {pt!r}")
            want = "1,2,3,5,6,7" if number != 2 else "1,2,3,6,7"
            if types != want:
                failures.append(f"xr packet {number}: blocks {types!r}, want {want}")
            # Seven missing numbers an interval: every 37th from the 5th, and 100, 101.
            if lost != "9":
                failures.append(f"xr packet {number}: lost {lost!r}, want 9")
            if moslq not in ("4.1", "41"):
                failures.append(f"xr packet {number}: MOS-LQ {moslq!r}")
        bad = problems(verbose(pcap, decode).stdout)
        if bad:
            failures.append("xr: " + "; ".join(bad[:5]))

        # T.38 every 10 ms.
        out = subprocess.run([probe, "t38"], capture_output=True, text=True, timeout=30, check=True).stdout
        packets = [bytes.fromhex(line) for line in out.split()]
        pcap = os.path.join(work, "t38.pcap")
        write_pcap(pcap, packets, T38_PORT, 10_000)
        decode = f"udp.port=={T38_PORT},t38"
        rows = tshark(pcap, decode, ["t38.seq_number", "t38.t30_indicator", "t38.field_type"])
        lines = [l for l in rows.stdout.splitlines() if l]
        if rows.returncode != 0 or len(lines) != len(packets):
            failures.append(f"t38: tshark rc {rows.returncode}, {len(lines)} rows for {len(packets)}: {rows.stderr}")
        # The first value of a field is the primary IFP's; the redundant
        # copies of earlier IFPs follow it.
        got = [tuple(field.split(",")[0] for field in (l.split("|") + ["", "", ""])[:3]) for l in lines]
        want = [("0", "0", "")] * 5 + [("1", "2", "")] * 3 + [("2", "0", "")] * 2
        want += [(str(3 + i), "", "0") for i in range(23)]  # hdlc-data, one octet each
        want += [("26", "", "2"), ("27", "", "1")]  # hdlc-fcs-OK, hdlc-sig-end
        for number, (g, w) in enumerate(zip(got, want)):
            # A data packet repeats indicators in its secondaries: only the
            # primary's own field is compared.
            if w[1] == "" and g[:1] == w[:1] and g[2] == w[2]:
                continue
            if g != w:
                failures.append(f"t38 packet {number}: decoded {g}, want {w}")
        if len(got) != len(want):
            failures.append(f"t38: {len(got)} packets decoded, want {len(want)}")
        bad = problems(verbose(pcap, decode).stdout)
        if bad:
            failures.append("t38: " + "; ".join(bad[:5]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("ok: RTCP XR and T.38 packets decode cleanly in tshark")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
