// debug.h - the debug output channel (sinks, error reports, TIMESTAMP lines, log file, version queries)
// and the line-oriented debug dump. Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstdarg>
#include <cstdint>

// Bits of DebugSinks.
constexpr uint32_t SINK_DEBUGGER = 0x01;
constexpr uint32_t SINK_MESSAGEBOX = 0x02;
constexpr uint32_t SINK_OBJECT = 0x04;
constexpr uint32_t SINK_LOGFILE = 0x08;
constexpr uint32_t SINK_STDOUT = 0x10;

// The enabled sinks; empty when the process starts.
extern uint32_t DebugSinks;

// A caller-supplied target of SINK_OBJECT; the caller owns it and keeps it alive while installed.
class DebugWriter {
 public:
  virtual void write(const char* text) = 0;
  virtual ~DebugWriter() = default;
};

void debugprint(const char* format, ...);
void vdebugprint(const char* format, va_list args);
void wdebugprint(const WCHAR* format, ...);
void vwdebugprint(const WCHAR* format, va_list args);
void debugoutput(const char* text);
void errorprint(const char* format, ...);
void errorprintcode(DWORD code, const char* format, ...);
void verrorprintcode(DWORD code, const char* format, va_list args);
void timestampprint(const char* format, ...);

void enabledebuggersink();
void disabledebuggersink();
void enablemessageboxsink();
void disablemessageboxsink();
void enablestdoutsink();
void disablestdoutsink();
void setobjectsink(DebugWriter* writer);
void setlogfilesink(const char* name);
// The log file that SINK_LOGFILE appends to (empty when none).
const char* logfilename();

uint32_t windowsversion();
const char* logfileprefix();

// Debug dump flags.
constexpr uint32_t DUMP_UNITS_MASK = 0xFFF;
constexpr uint32_t DUMP_UNIT_1 = 0x0000;
constexpr uint32_t DUMP_UNIT_2 = 0x1000;
constexpr uint32_t DUMP_UNIT_4 = 0x2000;
constexpr uint32_t DUMP_UNIT_8 = 0x3000;
constexpr uint32_t DUMP_UNIT_MASK = 0x3000;
constexpr uint32_t DUMP_HEXASCII = 0x00000;
constexpr uint32_t DUMP_HEX = 0x10000;
constexpr uint32_t DUMP_ASCII = 0x20000;
constexpr uint32_t DUMP_QUOTED = 0x30000;
constexpr uint32_t DUMP_CSTRINGS = 0x40000;
constexpr uint32_t DUMP_LAYOUT_MASK = 0xF0000;
constexpr uint32_t DUMP_ADDRESS = 0x100000;
constexpr uint32_t DUMP_COLLAPSE = 0x200000;
constexpr uint32_t DUMP_NOENDLINE = 0x400000;

// Prints the data line by line through debugprint. 0 units per line in a fixed-step layout is refused with
// one error line. The short form dumps with base address 0 and the flags unchanged.
void debugdump(uint32_t base, const ByteVector& data, uint32_t flags);
void debugdump(const ByteVector& data, uint32_t flags);
std::string hexunit(const uint8_t* unit, size_t left, int sizecode);
std::string hexunits(const uint8_t* data, size_t count, int sizecode);
std::string quotedline(const uint8_t* data, size_t left, size_t& consumed);
std::string cstringline(const uint8_t* data, size_t left, size_t& consumed);
