#!/usr/bin/env python3
"""Builds the seed corpora of fuzz/seeds from the project's own data (data/ and
tests/fixtures): run it from anywhere after those change; the seeds are committed."""
import os
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")


def read(*parts):
    with open(os.path.join(ROOT, *parts), "rb") as f:
        return f.read()


def put(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def records(image):
    """The records of a K7 image after its 256-byte block (length at byte 1)."""
    out, at = [], 256
    while at + 2 <= len(image):
        length = image[at + 1]
        if length < 2 or at + length > len(image):
            break
        out.append(image[at:at + length])
        at += length
    return out


def frame(letter, body):
    text = b"\x02" + letter + body + b"\x17"
    check = 0
    for c in text:
        check ^= c
    return text + b"%02X" % check


def main():
    shutil.rmtree(SEEDS, ignore_errors=True)
    samples = ["SP000123_20070325.k7", "SP800001_20070324.k7"]

    # A K7 file through the batch conversion.
    for name in samples:
        put("k7_batch", name, read("data", "samples", name))
    image = read("data", "samples", samples[0])
    put("k7_batch", "block_only.k7", image[:256])
    put("k7_batch", "two_records.k7", image[:256] + b"".join(records(image)[:2]))

    # Definition files: first byte chooses the file.
    put("definitions", "inslist", b"\x00" + read("data", "Par", "InsList.dat"))
    for name in ("badwave.dat", "edge.dat"):
        put("definitions", "ins_" + name, b"\x00" + read("tests", "fixtures", "ins", name))
    put("definitions", "scnellist", b"\x01" + read("data", "Par", "ScnElList.dat"))
    put("definitions", "scnellist_fixture", b"\x01" + read("tests", "fixtures", "scn", "ScnElList.dat"))
    put("definitions", "scnlist", b"\x02" + read("data", "Par", "ScnList.dat"))
    for name in ("codes.dat", "matching.dat", "options.dat"):
        put("definitions", "scn_" + name, b"\x02" + read("tests", "fixtures", "scn", name))
    put("definitions", "extrascn", b"\x03" + read("data", "Par", "ExtraScn.dat"))

    # PAR folder files: selector, 256-byte parameter block, the file's text.
    block = image[:256]
    station = bytes.fromhex(read("tests", "fixtures", "par", "station.hex").decode().strip())[:256]
    put("par", "par_file", b"\x00" + block + read("data", "Par", "SP000123.PAR"))
    put("par", "alias_file", b"\x01" + block + read("data", "Par", "ParCorSP.dat"))
    put("par", "desc_file", b"\x02" + block + read("data", "Par", "ParDesc.dat"))
    put("par", "fixture_par", b"\x00" + station.ljust(256, b"\x00") + read("tests", "fixtures", "par", "t0001.par"))
    put("par", "fixture_alias", b"\x01" + station.ljust(256, b"\x00") + read("tests", "fixtures", "par", "parcorsp.dat"))
    put("par", "fixture_desc", b"\x02" + station.ljust(256, b"\x00") + read("tests", "fixtures", "par", "PARDESC.DAT"))
    put("par", "short_block", b"\x00" + block[:40])

    # Settings: an INI file (even first byte) or a registry file (odd).
    put("ini_registry", "demo_ini",
        b"\x00[General]\r\nPortNum=/dev/pts/3\r\nSpeed=9\r\nTypeCom=1\r\nPARDirectory=data/Par/\r\n"
        b"AutoRecord=1\r\nAutoRecordPath=\" downloads/ \"\r\nHex=$1F\r\nOther=0x10\r\n\r\n"
        b"[Debug]\r\n; expert options\r\nMakeTransLogFile=1\r\n")
    put("ini_registry", "scripts_ini",
        b"\x00[Scripts]\r\nCount=2\r\n[Script1]\r\nName=Read\r\nCmd1=HT\r\n[Script2]\r\nName=\"Blank \"\r\n")
    put("ini_registry", "registry",
        b"\x01REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance\\ZOLT Win]\r\n"
        b"\"PortNum\"=\"ttyUSB0\"\r\n\"Speed\"=dword:00000009\r\n\"Bin\"=hex:01,02,ff\r\n@=\"default\"\r\n\r\n"
        b"[HKEY_CURRENT_USER\\SOFTWARE\\QUARN Ovrance\\ZOLT Win\\Status]\r\n\"ZOLTFrm_ScnCol\"=\"40,110,40,330\"\r\n")
    put("ini_registry", "windows_export",
        b"\x01Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win]\r\n"
        b"\"PARDirectory\"=\"C:\\\\Program Files\\\\ZOLT\\\\Par\"\r\n\"Expand\"=hex(2):25,00,54,00,00,00\r\n"
        b"\"Long\"=hex:00,01,\\\r\n  02,03\r\n\"Gone\"=-\r\n\r\n[-HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\Old]\r\n")

    # Instrument time replies (the content between STX and ETB).
    for i, reply in enumerate([b"h120000150323", b"H1200150323", b"h 8 5 9 25 3 07", b"h000000010189",
                               b"h235959311299", b"h000000290290", b"H0000010190"]):
        put("time_reply", "reply%d" % i, reply)

    # The receive path: whole sessions as the instrument sends them.
    param = frame(b"S", b"0000000000" + block.hex().upper().encode())
    time_reply = b"\x02h120000150323\x17"
    recs = [frame(b"1", r.hex().upper().encode()) for r in records(image)]
    empty = frame(b"1", (b"\xff\x10" + b"\x00" * 12 + b"\xfe\x10").hex().upper().encode())
    put("receive", "session", param + time_reply + b"".join(recs) + empty + empty)
    put("receive", "session_crlf", param.replace(b"00000", b"000\r\n00", 1) + b"\r\n" + time_reply +
        b"".join(r + b"\r\n" for r in recs[:4]) + empty + empty)
    put("receive", "bad_block", frame(b"S", b"00ZZ") * 4)
    put("receive", "wrapped_one", param + time_reply + recs[0] * 4)
    put("receive", "clock_far", param + b"\x02h000000010189\x17" + recs[0] + empty + empty +
        b"\x02J3F000000010100\x17\x02h000000010189\x17")


if __name__ == "__main__":
    main()
