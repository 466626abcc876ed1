#pragma once
// Running SQL scripts as the kirisql tool does, and the text form of result
// rows: splitting a script into statements, and each result value as UTF-8
// text (NULL as \N, Booleans TRUE/FALSE, floats in the shortest form that
// reads back, BCD and currency as plain decimals, dates YYYY-MM-DD, times
// HH:MM:SS[.mmm], timestamps both joined by a blank, texts with tab, line
// break and backslash written \t, \n and \\, BLOBs and bytes in hex).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {
class TDataCursor;
}

namespace kiri::sql {

class TQueryStatement;

// The statements of a script: each ends with ";" at the end of a line (blanks
// may follow it), outside strings, quoted names, bracketed names and comments,
// or at the end of the text. The ";" stays with its statement; statements that
// hold nothing but blanks are dropped.
std::vector<std::string> SplitScript(std::string_view script);

// The value of a field of the record as text (see above).
std::string FieldText(TDataCursor& cursor, std::uint16_t field, const std::uint8_t* record);

// The visible columns of a statement's result: its field count less the hidden
// count fields of AVG.
std::uint16_t VisibleColumnCount(TQueryStatement& statement, TDataCursor& cursor);

// The header line and one line per row, values separated by tabs, each line
// ending in "\n".
std::string ResultText(TQueryStatement& statement, TDataCursor& cursor);

}  // namespace kiri::sql
