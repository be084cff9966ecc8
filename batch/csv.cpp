/*
 * Writes and reads CSV records. Field quotes a value only when NeedsQuotes finds a comma, a quote,
 * a line end or whitespace at either edge, and it doubles any quotes inside. Line joins fields
 * with commas and ends the record with CRLF. Parse walks the text once as a small state machine
 * that switches between quoted and unquoted mode. It closes a field at each comma and a record at
 * each LF, CRLF or lone CR.
 */
#include "csv.h"

#include <cctype>

#include "batch.h"

namespace batch::csv {

namespace {

bool NeedsQuotes(std::string_view value)
{
    if (value.find_first_of(",\"\r\n") != std::string_view::npos) {
        return true;
    }
    // The unsigned char cast keeps isspace defined for UTF-8 bytes above 127.
    return !value.empty() && (std::isspace(static_cast<unsigned char>(value.front())) ||
                              std::isspace(static_cast<unsigned char>(value.back())));
}

}  // namespace

std::string Field(std::string_view value)
{
    if (!NeedsQuotes(value)) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        // For example, say "hi" is written as "say ""hi""".
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string Line(const Record &fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) {
            line += ',';
        }
        line += Field(fields[i]);
    }
    line += "\r\n";
    return line;
}

std::vector<Record> Parse(std::string_view text, const std::string &what)
{
    std::vector<Record> records;
    Record record;
    std::string field;
    bool quoted = false;       // inside a quoted field
    bool lineStarted = false;  // the current record has a character
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        switch (c) {
        // A quote also opens quoted mode in the middle of a field: ab"c,d" reads as the single
        // field abc,d.
        case '"':
            quoted = true;
            lineStarted = true;
            break;
        case ',':
            record.push_back(std::move(field));
            field.clear();
            lineStarted = true;
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                break;  // the \n ends the record
            }
            [[fallthrough]];
        case '\n':
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            lineStarted = false;
            break;
        default:
            field += c;
            lineStarted = true;
        }
    }
    if (quoted) {
        throw Failure(kBadInput, what + ": a quoted field is not closed");
    }
    // A last record without a line end still counts, while text that ends in a line end adds no
    // empty record.
    if (lineStarted) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace batch::csv
