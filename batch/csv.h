// CSV as the toolkit writes it everywhere (the viewer's exports too): UTF-8,
// CRLF line ends, a field quoted when it holds a comma, a quote, a line end
// or leading or trailing blanks, quotes inside doubled (RFC 4180).
#ifndef TOOLKIT_BATCH_CSV_H
#define TOOLKIT_BATCH_CSV_H

#include <string>
#include <string_view>
#include <vector>

namespace batch::csv {

using Record = std::vector<std::string>;

// One field, quoted when it must be.
std::string Field(std::string_view value);

// One record with its line end.
std::string Line(const Record &fields);

// Every record of a CSV text; either line end is accepted. A quoted field
// left open at the end is an error (batch::Failure naming `what`).
std::vector<Record> Parse(std::string_view text, const std::string &what);

}  // namespace batch::csv

#endif
