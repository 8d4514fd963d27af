// Texts of the serial line: the lines of the trace file "ZOLTWIN.LOG", the caret escapes of
// the debug panel and the masking of the clock-setting access code.
#pragma once

#include <string>
#include <string_view>

#include "UDateTime.h"

// The data part of a trace line: bytes 0x20 to 0x7F as themselves, every other byte as
// "<" + two lower-case hexadecimal digits + ">".
std::string RS232LogData(std::string_view bytes);

// One trace line without its CR LF: local date (short date format), ",", local time (long
// time format), ",", the tag ("-REC-" or "-SND-"), ",", the data.
std::string RS232LogLine(TDateTime now, std::string_view tag, std::string_view bytes);

// The bytes that a debug-panel text stands for: a caret and the next character give that
// character's code minus 0x40 (caret B is STX, caret M is CR), two carets give one caret, a
// caret at the end and every other character stand for themselves. No length limit.
std::string CaretTextToBytes(std::string_view text);

// The text with the access code of the hard clock setting hidden: wherever "R", the code and
// twelve digits of a time follow each other (the setting command), the code's characters
// become "*". An empty code hides nothing.
std::string MaskAccessCode(std::string_view text, std::string_view accessCode);
