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


def bcd(v):
    return (v // 10) << 4 | v % 10


def record(code, length, body):
    """A record: code, length, the body (cut or padded with zeros), end mark, length."""
    body = body[:length - 4].ljust(length - 4, b"\x00")
    return bytes([code, length]) + body + bytes([0xFE, length])


# A scenario list that reads every value type with every kind of value and display option,
# with conditions, instrument ranges, a type of any length, a type without values, a value
# beyond any record and two types of one table name.
EVERY_VALUE_TYPES = b"""S 1,0x10,AAA,"all",40
E VAL_DATE,4,EL_D
E VAL_TIME,7,EL_T
E VAL_CN,10,EL_M
E VAL_CN,10,EL_M,D=2
E VAL_CN,10,EL_M,SIG_0="zero",SIG_65535="SAT"
E VAL_CN,10,EL_M,D=HEX
E VAL_CN,10,EL_M,D=CHAR
E VAL_TEMP,12,EL_M,D=1
E VAL_TEMP,12,EL_M,SIG_0="a label longer than sixteen characters"
E VAL_TEMP2,14,EL_M,D=2
E VAL_BYTECN,16,EL_M,D=3,SIG_7="seven"
E VAL_BAT,17,EL_M,D=2
E VAL_BAT2,18,EL_M,D=2
E VAL_HUM,20,EL_M,D=1
E VAL_CN3BYTES,21,EL_M
E VAL_CN3BYTES,21,EL_M,D=HEX
E VAL_SCN,24,EL_M
E VAL_BYTEHEX,25,EL_M
E VAL_CN,26,EL_F,T=SUN,F=1
E VAL_SCN,28,EL_F,T=IR,F=EL_N
E VAL_TEMP,30,EL_F
E VAL_BYTECN,36,EL_N
E VAL_CN,37,EL_X
E VAL_CN,34,EL_Z
S 2,0x20,BBB,"conditions",14
C &BEQ,10,1
C BEQ,11,2
C BEQ,11,3
E VAL_BYTECN,10,EL_M
E VAL_BYTECN,11,EL_M
S 3,0x20,CCC,"the rest",14
E VAL_CN,10,EL_M
E VAL_TIME,11,EL_T
S 4,0x30,EEE,"any length",0
E VAL_CN,10,EL_M
E VAL_TIME,12,EL_T
E VAL_CN3BYTES,14,EL_M,D=HEX
S 5,0x40,FFF,"no values",8
S 6,0x50,GGG,"one instrument",12
I SP000000-SP000999
E VAL_CN,10,EL_M,D=1
S 7,0x60,III,"far value",12
E VAL_CN,300,EL_M
E VAL_CN,10,EL_M
S 8,0x70,AAA,"same table",12
E VAL_DATE,4,EL_D
E VAL_CN,10,EL_F,T=SUN,F=1
"""


def every_value_records():
    out = []
    words = [0x0000, 0x0001, 0x0009, 0x000A, 0x0190, 0x7FFF, 0x8000, 0x8001, 0xFFF9, 0xFFFB, 0xFFFC, 0xFFFF]
    for i, w in enumerate(words):
        date = bytes([bcd(i), bcd(1 + i), bcd(10 + i), bcd(i), 0x59 if i % 2 else 0xA0, bcd(i)])
        body = b"\x00\x01" + date + w.to_bytes(2, "big") * 10 + bytes([i, 0x07, i * 20 % 256])
        out.append(record(0x10, 40, body))
    for a, b in ((1, 2), (1, 3), (0, 2), (1, 0)):
        out.append(record(0x20, 14, b"\x00\x01\x07\x03\x25\x12\x00\x00" + bytes([a, b])))
    for length in (4, 11, 13, 16, 18):
        out.append(record(0x30, length, b"\x00\x01\x07\x03\x25\x12\x00\x00\x01\x02\x12\x34\x56\x01\x02\x03"))
    for code in (0x40, 0x50, 0x60, 0x70):
        out.append(record(code, 8 if code == 0x40 else 12, b"\x00\x01\x07\x03\x25\x12\x00\x00\xFF\xF9"))
    return out


def script_frame(text):
    """A reply frame as a script judges it: STX, the text, ETB, the XOR of them in hex."""
    body = b"\x02" + text + b"\x17"
    check = 0
    for c in body:
        check ^= c
    return body + b"%02X" % check


def handheld_piece(control, payload):
    """A piece of the handheld target's input: control byte, length (low byte first), bytes."""
    return bytes([control, len(payload) & 0xFF, len(payload) >> 8]) + payload


def link_and_plugin_seeds(image):
    """The scripts, the modem's and the handheld's replies, and the plug-ins' files."""
    # Scripts: a list, an exported script, a run (first byte 0, 1, 2).
    scripts_lst = (b"[General]\r\nCount=2\r\n\r\n[Scr0]\r\nCount=2\r\nName=Version\r\nScriptActivation=1\r\n"
                   b"SaveTransactionFile=ScriptResult.txt\r\nSaveTransaction=1\r\n\r\n[Scr0Cmd0]\r\nTypeCmd=1\r\n"
                   b"IsCheckSum=1\r\nIsSTXETB=1\r\nCmd=VER\r\n\r\n[Scr0Cmd1]\r\nTypeCmd=2\r\nTimeOut=10\r\n"
                   b"ETXETBTrame=1\r\nAnalyseChecksum=1\r\nWaitEndOfTimeout=0\r\n\r\n[Scr1]\r\nCount=1\r\n"
                   b"Name=\" Clock \"\r\n[Scr1Cmd0]\r\nTypeCmd=1\r\nCmd=%DATEPC\r\n")
    put("scripts", "list", b"\x00" + scripts_lst)
    put("scripts", "list_huge_count", b"\x00[General]\r\nCount=1000000\r\n[Scr7]\r\nName=x\r\nCount=23333\r\n"
        b"[scr7cmd4]\r\nTypeCmd=2\r\n[Scr07]\r\n[Scr2Cmd0]\r\nTypeCmd=1\r\n")
    put("scripts", "list_odd_bytes", b"\x00\xEF\xBB\xBF[General]\nCount=1\n[Scr0]\nName=a\rb\x00c\nCount=1\n"
        b"[Scr0Cmd0]\nTypeCmd=1\nCmd='q'\n")
    # NUL bytes (a zero-filled tail, a name of NULs at every other place) never make a list
    # UTF-16; a file that gives no script is kept; a command's bytes beside a UTF-8 name.
    put("scripts", "list_nul_tail", b"\x00" + scripts_lst + b"\x00" * 64)
    put("scripts", "list_no_script", b"\x00\x89PNG\r\n\x1a\n" + b"\x00" * 8 + b"IHDR")
    put("scripts", "list_count_only", b"\x00[General]\r\nCount=2\r\n")
    put("scripts", "list_utf16_unmarked", b"\x00" + scripts_lst.decode("latin-1").encode("utf-16-le"))
    put("scripts", "list_mixed", b"\x00[General]\r\nCount=1\r\n[Scr0]\r\nCount=1\r\nName=\xc3\xa9t\xc3\xa9\r\n"
        b"[Scr0Cmd0]\r\nTypeCmd=1\r\nCmd=T\xb0\r\n")
    put("scripts", "sca_nul_name", b"\x01[Def]\r\nCount=1\r\nName=" + b"x\x00" * 300 +
        b"y\r\n[DefCmd0]\r\nTypeCmd=1\r\nCmd=VER\r\n" + b"\x00" * 64)
    put("scripts", "sca_sample", b"\x01" + read("data", "samples", "VersionAndClock.sca"))
    put("scripts", "sca_odd", b"\x01[Def]\r\nCount=3\r\nName=Odd\rName\r\n[DefCmd0]\r\nTypeCmd=1\r\n"
        b"Cmd=A\x00B\rC\r\n[DefCmd2]\r\nTypeCmd=2\r\nTimeOut=-5\r\n")
    put("scripts", "run_reply", b"\x02\x0b\x06\x77\x0e\x97" + script_frame(b"OK") + b"noise" + script_frame(b"V1"))
    put("scripts", "run_timeouts", b"\x02\x05\x1f\x0e\x01\x16\x19\x06\x03" + b"\x02late")
    put("scripts", "run_pieces", b"\x02\x12\x67\x36\x03" + script_frame(b"PIECES")[:3] + script_frame(b"PIECES")[3:])

    # The modem: lines while no transmission runs, the initialisation, the hang-up.
    put("modem_lines", "rings_connect", b"\x08\x07" + b"\r\nRING\r\n" * 4 + b"\r\nCONNECT 9600/ARQ\r\n")
    put("modem_lines", "lf_only", b"\x04\x03\nRING\n\nNO CARRIER\n\nRI\nNG\r\n")
    put("modem_lines", "initialise", b"\x21\x05" + b"\r\nOK\r\n" * 7)
    put("modem_lines", "initialise_errors", b"\x01\x02ERROR\r\nO\r\nK\r\nok\r\x00\r\nOK OK\r\n")
    put("modem_lines", "hang_up", b"\x02\x09\r\nOK\r\n\r\nNO CARRIER\r\n\r\nOK\r\n")

    # The handheld: a record count, then blocks (framed by the target, bit 0 of the control).
    block = image[:256].hex().upper().encode()
    put("handheld_replies", "records", b"\x21" + handheld_piece(0x01, b"3") + handheld_piece(0x05, block) +
        handheld_piece(0x21, block.lower()) + handheld_piece(0x41, b"FF" * 256) + handheld_piece(0x02, block))
    put("handheld_replies", "noise_and_silence", b"\x10" + handheld_piece(0x00, b"xx\x03\x0212\x0330") +
        handheld_piece(0x1c, b"") + handheld_piece(0x03, b"7") + handheld_piece(0x7d, block[:100]))

    # The radiometer: a data file (first byte: the decimal separator) and calibration stores
    # (first byte: separator and section).
    xml = b"""<?xml version="1.0"?>
<k7x>
  <ins><n>Radiometer one</n><f id="1">10500</f><f id="2">12000</f><f id="4">8000-14000</f></ins>
  <data>
    <s/>
    <s><d>2006-07-14</d><h>13:45:10</h><p>2</p>
      <m id="EL_TEMPHEAD">21,5</m><m id="EL_TEMPBLACK">22.25</m>
      <m id="EL_RAD" t="MIR" f="01">4100</m><m id="EL_RAD" t="IR" f="1">4321</m>
      <m id="EL_RAD" t="IR" f="2">1,234.5</m><m id="EL_RAD" t="IR" f="4">40000</m></s>
    <s><d>2006/07/15</d><h>01.02.03</h><m id="EL_RAD" t="IR" f="1">12</m><m id="EL_RAD" t="IR" f="2">-3</m></s>
  </data>
</k7x>
"""
    put("radiometer_xml", "sample", b"\x00" + xml)
    put("radiometer_xml", "sample_comma", b"\x01" + xml)
    put("radiometer_xml", "no_instrument", b"\x00<k7x><data/></k7x>")
    put("radiometer_xml", "bad_mirror", b"\x00<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d>"
        b"<h>10:00:00</h><m id=\"EL_RAD\" t=\"IR\" f=\"1\">5</m><m id=\"EL_RAD\" t=\"MIR\" f=\"1\">x</m></s></data></k7x>")
    # Files the import refuses in its one reading: nested past the format behind an element
    # whose prefix no namespace declares, a start tag and a document type with more attributes
    # than the bound; and files it reads: the data before the instrument, UTF-16.
    head = b"<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h>"
    count = b"<m id=\"EL_RAD\" t=\"IR\" f=\"1\">5</m>"
    tail = b"</s></data></k7x>"
    put("radiometer_xml", "deep_prefixed", b"\x00<k7x><q:x/>" + head[5:] + count + b"<m>" * 200 + b"</m>" * 200 + tail)
    put("radiometer_xml", "many_attributes",
        b"\x00" + head + b"<m id=\"EL_RAD\" t=\"IR\" f=\"1\"" + b"".join(b" a%d=\"\"" % i for i in range(70)) + b">5</m>" + tail)
    put("radiometer_xml", "declared_attributes",
        b"\x00<!DOCTYPE k7x [<!ATTLIST m" + b"".join(b" a%d CDATA \"x\"" % i for i in range(70)) + b">]>" + head + count + tail)
    put("radiometer_xml", "data_first", b"\x00<k7x><data><s><d>2006-07-14</d><h>10:00:00</h>" + count +
        b"<m id=\"EL_RAD\" t=\"MIR\" f=\"1\">3</m></s></data><ins><n>Radiometer one</n><f id=\"1\">10500</f></ins></k7x>")
    put("radiometer_xml", "utf16", b"\x00" + "\ufeff<k7x><ins><n>Radiometer one</n><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d>"
        "<h>10:00:00</h><m id=\"EL_RAD\" t=\"IR\" f=\"1\" x=\"\u3d22\">5</m></s></data></k7x>".encode("utf-16-le"))
    store = (b"[31512]\r\n38912-4=1.5;2;3\r\n38912-TEMP=abc\r\n38912-temp=24,5\r\n38912-1=1; 1200 ;1;0.5;2;0.01\r\n"
             b"38913-1=1,5;1200;1;0;2;1e-3\r\n38913-USETEMP=1\r\nnodash=1\r\nx-1=2\r\n38914-x=3\r\n\r\n"
             b"[Radiometer one]\r\n39000-2=0.1;0.2;0.3;0.4;0.5;0.6;0.7\r\n39000-TEMP=-3.25\r\n")
    put("radiometer_calibrations", "store", b"\x00" + store)
    put("radiometer_calibrations", "store_comma", b"\x01" + store)
    put("radiometer_calibrations", "store_named", b"\x02" + store)
    put("radiometer_calibrations", "filter_twice", b"\x00[31512]\r\n38912-4=1;2;3;4;5;6\r\n38912-04=7;8;9;10;11;12\r\n")

    # The Langley plug-in: a calibration file; K7 files (first byte: filters hidden).
    put("langley_calibrations", "lines", b"2004 3 9 1200 1300 \r\n\r\n   \r\n2005 7 14 12345,5 0 \r\n2006 1 2")
    put("langley_calibrations", "marks", b"\xEF\xBB\xBF\xEF\xBB\xBF\r\n\xEF\xBB\xBF2004 3 9 1200 \r\nx\ny\rz")
    # A first line opened by the bytes of a UTF-16 mark; UTF-16 without its mark; a NUL tail.
    for name, mark in (("utf16_mark_bytes_le", b"\xff\xfe"), ("utf16_mark_bytes_be", b"\xfe\xff")):
        put("langley_calibrations", name, b"\r\n  \r\n" + mark + b"2004 3 9 1200 \r\n2005 7 14 1 2 \r\n")
    dates = "2004 3 9 1200 1300 \r\n2005 7 14 1 2 \u00e9\r\n"
    put("langley_calibrations", "utf16_unmarked_le", dates.encode("utf-16-le"))
    put("langley_calibrations", "utf16_unmarked_be", dates.encode("utf-16-be") + b"x")
    put("langley_calibrations", "utf16_marked", ("\ufeff" + dates).encode("utf-16-le"))
    put("langley_calibrations", "nul_tail", b"2004 3 9 1200 \r\n" + b"\x00" * 64)
    # A UTF-16 file whose line starts with U+0000: saved into a new 8-bit file of odd length.
    put("langley_calibrations", "utf16_nul_first", b'\xff\xfe\x00\x004\x00A\x0020 \x003\x00 \x009\x00 \x00\x041\x002\x000\x000\x00 \x000 3\x005\x000\x00 \x00\r\x00\n\x042\x000\x000\x005\x00 \x007\x00 \x001\x004\x00$ \x001\x00 \t2\x00 \x00\x004\x00 \x00\x00')
    for name in ("SP000123_20070325.k7", "SP800001_20070324.k7"):
        put("langley_k7", name, b"\x00" + read("data", "samples", name))
    put("langley_k7", "hidden_filters", b"\x05" + read("data", "samples", "SP000123_20070325.k7"))


def main():
    shutil.rmtree(SEEDS, ignore_errors=True)
    samples = ["SP000123_20070325.k7", "SP800001_20070324.k7"]

    # A K7 file through the batch conversion.
    for name in samples:
        put("k7_batch", name, read("data", "samples", name))
    image = read("data", "samples", samples[0])
    put("k7_batch", "block_only.k7", image[:256])
    put("k7_batch", "two_records.k7", image[:256] + b"".join(records(image)[:2]))

    # Both ways of writing tables: option bytes, instrument byte, [scenario list, 0], records.
    for name, options in ((samples[0], b"\x10\x00\x08"), (samples[1], b"\xe7\x1d\x08")):
        put("k7_tables", "image_" + name, options + read("data", "samples", name))
    nsu = []
    for i in range(40):
        # The records of the benchmarks' large file: sun and temperature records.
        seconds = i * 40
        date = bytes([0x07, 0x03, 0x25, bcd(seconds // 3600), bcd(seconds // 60 % 60), bcd(seconds % 60)])
        sun = b"".join((1000 + (i * 7 + f * 13) % 30000).to_bytes(2, "big") for f in range(11))
        nsu.append(record(0x10, 36, b"\x00\x01" + date + (520).to_bytes(2, "big") + sun))
        nsu.append(record(0x40, 18, b"\x00\x02" + date + bytes.fromhex("01F4019A1000")))
    put("k7_tables", "bench_records", b"\x11\x00\x00" + b"".join(nsu))
    put("k7_tables", "samples_records_sp800001", b"\x0b\x12\x01" + b"".join(records(read("data", "samples", samples[1]))))
    put("k7_tables", "every_value", b"\x13\x80\x00" + EVERY_VALUE_TYPES + b"\x00" + b"".join(every_value_records()))
    put("k7_tables", "every_value_options", b"\xef\xf3\x02" + EVERY_VALUE_TYPES + b"\x00" +
        b"".join(every_value_records()[::3]))
    # Each record repeated with changed bytes: many readings of every column.
    put("k7_tables", "every_value_repeated", b"\x10\x80\xf0" + EVERY_VALUE_TYPES + b"\x00" + b"".join(every_value_records()))
    put("k7_tables", "bench_records_repeated", b"\x11\x10\x70" + b"".join(nsu[:4]))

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
    # Saved as "Unicode" (UTF-16 with its mark): texts of other languages, a lone CR, a
    # surrogate without its pair.
    put("ini_registry", "unicode_ini",
        b"\x00\xff\xfe" + "[General]\r\nAutoRecordPath=/data/Donn\u00e9es/\r\nBaseASCIIName=\u65e5\u672c\r"
        "[A]\r\nSite=\u0141\u00f3d\u017a\r\n[B]\r\nSite=\u015a\u00f3d\u017a\r\nK=??\r\n".encode("utf-16-le")
        + b"L\x00=\x00\x00\xd8\r\x00\n\x00")
    # NUL bytes in 8-bit files: the 13 bytes that a write once turned into UTF-16, a
    # zero-filled tail, NULs inside a value. Files of UTF-8 text, UTF-16 without its mark (and
    # with a character whose bytes hold a CR), names in capitals beyond ASCII.
    put("ini_registry", "nul_13_bytes", b"\x00" + bytes.fromhex("00000a5b735d0a6b3d760a7800"))
    put("ini_registry", "nul_tail", b"\x00[General]\r\nA=1\r\n" + b"\x00" * 64)
    put("ini_registry", "nul_value", b"\x00[General]\r\nName=a\x00b\x00c\x00\r\n")
    put("ini_registry", "utf8_ini", b"\x00[Radiom\xc3\xa8tre]\r\nSite=Montr\xc3\xa9" b"al\r\n")
    put("ini_registry", "utf8_mark_ini", b"\x00\xef\xbb\xbf[General]\r\nSite=\xe6\x97\xa5\r\n")
    put("ini_registry", "mixed_ini", b"\x00[Radiom\xc3\xa8tre]\r\nA=1\r\n[Radiom\xe8tre]\r\nA=2\r\n")
    put("ini_registry", "capitals_ini", b"\x00[RADIOM\xc8TRE]\r\nCL\xc9=1\r\n[\xce\x91\xce\x98\xce\x97\xce\x9d\xce\x91]\r\nK=2\r\n")
    unmarked = "[General]\r\nSite=\u65e5\u672c \u00e9t\u00e9\r\n"
    put("ini_registry", "utf16_unmarked_le", b"\x00" + unmarked.encode("utf-16-le"))
    put("ini_registry", "utf16_unmarked_be", b"\x00" + unmarked.encode("utf-16-be") + b"\x7f")
    put("ini_registry", "utf16_unmarked_cr_high", b"\x00" + "[A]\r\nK=\u0d15\r\n".encode("utf-16-le"))
    put("ini_registry", "unicode_export",
        b"\x01\xff\xfe" + ("Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\QUARN Ovrance\\ZOLT Win]\r\n\"BaseASCIIName\"=\"\u65e5\u672c\"\r"
        "\"Site\"=\"\u0141\u00f3d\u017a\"\r\n\"Expand\"=hex(2):25,00,e9,00,25,00,00,00\r\n"
        "\"Multi\"=hex(7):61,00,00,00,3a,04,00,00,00,00\r\n").encode("utf-16-le"))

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

    updater_seeds()
    link_and_plugin_seeds(image)


def cabinet(files, mszip=False):
    """A cabinet of one folder holding the files (name, bytes) as given: stored, or MSZIP with
    each 32 KB block compressed on its own."""
    import struct
    import zlib
    data = b"".join(content for _, content in files)
    blocks = [data[i:i + 32768] for i in range(0, len(data), 32768)] or [b""]
    cfdata = b""
    for block in blocks:
        packed = block
        if mszip:
            z = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = b"CK" + z.compress(block) + z.flush()
        cfdata += struct.pack("<IHH", 0, len(packed), len(block)) + packed
    table, offset = b"", 0
    for name, content in files:
        # 14 March 2026, 10:20:30; archive attribute
        table += struct.pack("<IIHHHH", len(content), offset, 0, (46 << 9) | (3 << 5) | 14,
                             (10 << 11) | (20 << 5) | 15, 0x20) + name + b"\0"
        offset += len(content)
    start = 36 + 8 + len(table)
    header = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, start + len(cfdata), 0, 44, 0, 3, 1, 1, len(files), 0,
                                   0x1234, 0)
    folder = struct.pack("<IHH", start, len(blocks), 1 if mszip else 0)
    return header + folder + table + cfdata


def updater_seeds():
    """The updater's inputs: catalogue and server list, cabinets, signed files."""
    catalogue = (b"[General]\r\nSerial=3\r\nCount=3\r\n"
                 b"[Pack1]\r\nID=TRELMO\r\nName=Trelmo\r\nCabFileSize=406\r\nFilesCount=3\r\n"
                 b"Files0=trelmo|VERSION=1.1.0.0|DEST={app}\r\nFiles1=help\\new.txt|SIZE=10|DEST={app}\\\r\n"
                 b"Files2=old.dat|SIZE=3|DEST={app}/data|ONLYIFEXISTS=1\r\nConstantsCount=5\r\n"
                 b"Constants0=APPDIR|REGINSTALLDIRS=Gone\r\nConstants1=APPDIR|REGINSTALLDIRS=Trelmo\r\n"
                 b"Constants2=FEXISTS|{app}\\trelmo\r\nConstants3=NEED|CALDIS,LIB\r\nConstants4=OSMIN|11.0\r\n"
                 b"[Pack2]\r\nID=CALDIS\r\nName=Caldis\r\nCabFileSize=10\r\nFilesCount=1\r\n"
                 b"Files0=caldis.dat|SIZE=9|DEST={app}\r\nConstantsCount=3\r\nConstants0=APPDIR|REGINSTALLDIRS=Other\r\n"
                 b"Constants1=NEED|TRELMO\r\nConstants2=POSTRUN|/bin/true {app}\r\n"
                 b"[Pack3]\r\nID=LIB\r\nName=Lib\r\nCabFileSize=0\r\nFilesCount=1\r\nFiles0=lib/x.so|DEST={app}\r\n"
                 b"ConstantsCount=3\r\nConstants0=APPDIR|DEFAULTDIR={pf}\\Brisol\r\nConstants1=FEXISTS|{app}/brisol\r\n"
                 b"Constants2=NEED|CALDIS\r\n")
    put("upg_catalogue", "catalogue", b"\x00" + catalogue)
    put("upg_catalogue", "catalogue_refused", b"\x00[General]\r\nCount=1\r\n[Pack1]\r\nID=A\r\nFilesCount=1\r\n"
        b"Files0=..\\..\\etc\\passwd|DEST={app}\r\n")
    diamond = b"[General]\r\nCount=9\r\n[Pack1]\r\nID=R\r\nFilesCount=1\r\nFiles0=r|DEST={app}\r\n" \
              b"ConstantsCount=3\r\nConstants0=APPDIR|EXECDIR\r\nConstants1=FEXISTS|{app}\r\nConstants2=NEED|L0A,L0B\r\n"
    for level in range(4):
        for side in (b"A", b"B"):
            ident = b"L%d" % level + side
            diamond += (b"[Pack%d]\r\nID=" % (2 + level * 2 + (side == b"B")) + ident +
                        b"\r\nFilesCount=1\r\nFiles0=" + ident + b".txt|DEST={app}\r\nConstantsCount=1\r\n"
                        b"Constants0=NEED|L%dA,L%dB\r\n" % (level + 1, level + 1))
    put("upg_catalogue", "diamond", b"\x00" + diamond)
    # Names that hold the switch's own words: installed as named, no copy left beside them.
    put("upg_catalogue", "catalogue_switch_names", b"\x00[General]\r\nSerial=3\r\nCount=1\r\n[Pack1]\r\nID=TRELMO\r\nName=Trelmo\r\nCabFileSize=10\r\n"
        b"FilesCount=3\r\nFiles0=a.quarnupg-x.txt|SIZE=1|DEST={app}\r\nFiles1=b.quarnupg-new|SIZE=1|DEST={app}\r\n"
        b"Files2=help.quarnupg-old|SIZE=1|DEST={app}\\help\r\nConstantsCount=2\r\nConstants0=APPDIR|REGINSTALLDIRS=Trelmo\r\n"
        b"Constants1=FEXISTS|{app}\\trelmo\r\n")
    info = b"[General]\r\nService=OK\r\nUpgVersion=14\r\nSerial=0042\r\n"
    put("upg_catalogue", "server_list_one", b"\x01" + info + b"USCount=0\r\n[US]\r\nHost=127.0.0.1:8765\r\nPath=/upd/\r\n")
    put("upg_catalogue", "server_list_two", b"\x01" + info + b"USCount=2\r\n[US_1]\r\nHost=a\r\nPath=/a/\r\n"
        b"User=u\r\nPass=p\r\n[US_2]\r\nHost=b\r\n")
    put("upg_catalogue", "server_list_huge", b"\x01[General]\r\nService=OK\r\nSerial=x1\r\nUSCount=2147483647\r\n")
    put("upg_catalogue", "server_list_unreadable", b"\x01[General]\r\nService=OK\r\nUSCount=4294967298\r\n"
        b"[US]\r\nHost=a\r\nPath=/a/\r\n")
    put("upg_catalogue", "catalogue_sizes", b"\x00[General]\r\nCount=1\r\n[Pack1]\r\nID=A\r\nCabFileSize=4294967296\r\n"
        b"FilesCount=2\r\nFiles0=a|SIZE=4294967316|DEST={app}\r\nFiles1=b|SIZE=-1|DEST={app}\r\n")
    put("upg_catalogue", "catalogue_numbers", b"\x00[General]\r\nCount=1\r\n[Pack1]\r\nID=TRELMO\r\nCabFileSize=\r\n"
        b"FilesCount=2\r\nFiles0=trelmo|SIZE=|VERSION=1.0.65536.0|DEST={app}\r\n"
        b"Files1=help/new.txt|SIZE=ten|DEST={app}\r\n"
        b"ConstantsCount=2\r\nConstants0=APPDIR|REGINSTALLDIRS=Trelmo\r\nConstants1=FEXISTS|{app}/trelmo\r\n")

    files = [(b"trelmo", b"\x7fELF new program " * 40), (b"help\\new.txt", b"fresh help"), (b"sub/deep/a.txt", b"a")]
    put("upg_cabinet", "stored", cabinet(files))
    put("upg_cabinet", "mszip", cabinet(files + [(b"big.txt", bytes(range(256)) * 300)], mszip=True))
    put("upg_cabinet", "leaving_names", cabinet([(b"..\\evil", b"x"), (b"/abs", b"y"), (b"C:\\x.exe", b"z")]))
    put("upg_cabinet", "same_name_twice", cabinet([(b"a.txt", b"first"), (b"A.TXT", b"second"), (b"a.txt", b"third")]))

    for mode, name, content in ((0, b"TRELMO.cab", cabinet(files)), (1, b"inetupg.txt", info), (2, b"softupg.txt", catalogue),
                                (3, b"setupupg.exe", b"\x7fELF" + bytes(100)), (0, b"", b"no name"),
                                (0, b"a\nb", b"a name with a line feed")):
        put("upg_signature", "%d_%s" % (mode, name.decode().replace("\n", "_") or "empty"),
            bytes([mode, len(name)]) + name + content)


if __name__ == "__main__":
    main()
