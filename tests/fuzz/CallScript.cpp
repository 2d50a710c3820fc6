// See CallScript.h.
#include "CallScript.h"

#include <cstdlib>
#include <cstring>

namespace fuzz
{

namespace
{

// Each record starts at a line beginning with this mark, followed by the record's name.
const char RecordMark[] = "@@ ";
constexpr std::size_t RecordMarkSize = sizeof(RecordMark) - 1;
constexpr std::uint32_t LongestWaitMs = 64000;

bool isRecordLine(const char* text, std::size_t size, std::size_t at)
{
   // The length test comes first, so memcmp never reads past the end of the input.
   return size - at >= RecordMarkSize && std::memcmp(text + at, RecordMark, RecordMarkSize) == 0;
}

// Where the next record line starts, after `from`; `size` when there is none.
std::size_t nextRecordLine(const char* text, std::size_t size, std::size_t from)
{
   // Only a mark right after a newline counts, so a mark in the middle of a record's bytes does
   // not split the record.
   for (std::size_t at = from; at < size; ++at)
   {
      if (text[at] == '\n' && isRecordLine(text, size, at + 1))
      {
         return at + 1;
      }
   }
   return size;
}

CallRecord recordOf(const std::string& line)
{
   CallRecord record;
   // The name runs up to the first space; a name that matches none of the cases leaves the record
   // as default-constructed.
   const std::string name = line.substr(0, line.find(' '));
   if (name == "A" || name == "B")
   {
      record.kind = name == "A" ? CallRecord::FromPhoneA : CallRecord::FromPhoneB;
   }
   else if (name == "T" || name == "P")
   {
      record.kind = name == "T" ? CallRecord::TunnelSip : CallRecord::TunnelPacket;
   }
   else if (name == "DOWN" || name == "UP")
   {
      record.kind = name == "DOWN" ? CallRecord::TunnelDown : CallRecord::TunnelUp;
   }
   else if (name == "WAIT" && line.size() > name.size())
   {
      record.kind = CallRecord::Wait;
      const unsigned long ms = std::strtoul(line.c_str() + name.size() + 1, nullptr, 10);
      record.waitMs = static_cast<std::uint32_t>(ms < LongestWaitMs ? ms : LongestWaitMs);
   }
   return record;
}

}  // namespace

std::vector<CallRecord> readCallScript(const char* text, std::size_t size, std::size_t mostRecords)
{
   std::vector<CallRecord> records;
   std::size_t at = 0;
   // Parsing stops at the first position that is not a record mark, so input not starting with "@@
   // " yields no records, and mostRecords bounds the count.
   while (at < size && records.size() < mostRecords && isRecordLine(text, size, at))
   {
      const char* const lineStart = text + at + RecordMarkSize;
      const void* const lineEnd = std::memchr(lineStart, '\n', size - at - RecordMarkSize);
      const std::size_t lineSize =
         lineEnd ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - lineStart) : size - at - RecordMarkSize;
      std::string line(lineStart, lineSize);
      // A trailing carriage return is dropped, so CRLF scripts name records just as LF scripts do.
      if (!line.empty() && line.back() == '\r')
      {
         line.pop_back();
      }
      CallRecord record = recordOf(line);
      // The bytes start after the newline that ends the record line; a last line with no newline
      // has no bytes.
      const std::size_t bytesStart = lineEnd ? at + RecordMarkSize + lineSize + 1 : size;
      // The search starts at that newline, so a mark right after it ends the bytes empty: in "@@
      // A\n@@ UP\n", bytesStart is 5 and the next record is found at 5.
      const std::size_t end = nextRecordLine(text, size, bytesStart == 0 ? 0 : bytesStart - 1);
      // Only kinds ordered up to TunnelPacket keep the text up to the next record as their bytes;
      // the other kinds drop it.
      if (record.kind <= CallRecord::TunnelPacket)
      {
         record.bytes.assign(text + bytesStart, end - bytesStart);
      }
      records.push_back(std::move(record));
      at = end;
   }
   return records;
}

}  // namespace fuzz
