/*
 * Turns the text of two kinds of reference file into vectors of doubles. Both parsers split the
 * text into lines, count them from 1 for the messages, skip blank ones and pass number fields
 * through parseNumber. The first malformed line ends the parse with a message in the result's
 * error field rather than an exception. Whatever was read before that line stays in the result, so
 * callers must look at error before they use the data. readFile reports failure in the same way.
 */
#include "reference_data.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zentravo::service::reference {

namespace {

// Newline is not in the set because callers split on it first; '\r' is, so files with CRLF line
// ends read the same.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A whole token as one finite decimal; strtod accepts the file's "10." and ".125".
bool parseNumber(std::string_view token, double& out) {
    const std::string text(token);
    // strtod skips leading blanks by itself, so " 2" would pass the check on end; refusing it here
    // makes "{1, 2}" an error.
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    // The end check rejects trailing characters as in "1.5x", errno rejects values out of double's
    // range, and isfinite rejects the "inf" and "nan" that strtod accepts.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(out);
}

// The parts are views into s, so its text must outlive them. Empty parts are kept: "a,,b" gives
// three parts, and an empty s gives one empty part.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string at(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

} // namespace

BookFile parseBook(std::string_view text) {
    BookFile file;
    int lineNumber = 0;
    for (std::string_view raw : split(text, '\n')) {
        ++lineNumber;
        std::string_view line = raw.substr(0, raw.find('#'));
        line = trim(line);
        if (line.empty()) continue;
        if (line.front() == '{') {
            if (file.blocks.empty()) {
                file.error = at(lineNumber, "values before any block header");
                return file;
            }
            // A size below 3 catches "{}"; for "{1,2}" the substr below passes on "1,2".
            if (line.back() != '}' || line.size() < 3) {
                file.error = at(lineNumber, "a series must be a non-empty {v1,v2,...}");
                return file;
            }
            std::vector<double> values;
            for (std::string_view token : split(line.substr(1, line.size() - 2), ',')) {
                double v = 0;
                if (!parseNumber(token, v)) {
                    file.error = at(lineNumber, "not a number: '" + std::string(token) + "'");
                    return file;
                }
                values.push_back(v);
            }
            file.blocks.back().series.push_back(std::move(values));
            continue;
        }
        Block block;
        block.line = lineNumber;
        const auto words = split(line, ' ');
        block.name = std::string(words.front());
        for (std::size_t i = 1; i < words.size(); ++i) {
            double v = 0;
            // Several spaces in a row between options leave empty words, which are no options.
            if (words[i].empty()) continue;
            if (!parseNumber(words[i], v)) {
                file.error = at(lineNumber, "bad option '" + std::string(words[i]) + "'");
                return file;
            }
            block.options.push_back(v);
        }
        file.blocks.push_back(std::move(block));
    }
    // Series lines may follow their header at any distance, so a block without one is known only
    // once all lines are read.
    for (const Block& block : file.blocks) {
        if (block.series.empty()) {
            file.error = at(block.line, "block '" + block.name + "' has no series");
            return file;
        }
    }
    return file;
}

DailySeries parseDaily(std::string_view text) {
    DailySeries daily;
    int lineNumber = 0;
    bool header = true;
    for (std::string_view raw : split(text, '\n')) {
        ++lineNumber;
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (header) {
            header = false;
            if (line != "bar,open,high,low,close,volume") {
                daily.error = at(lineNumber, "unexpected header '" + std::string(line) + "'");
                return daily;
            }
            continue;
        }
        const auto fields = split(line, ',');
        double v[6] = {};
        if (fields.size() != 6) {
            daily.error = at(lineNumber, "expected 6 fields");
            return daily;
        }
        for (std::size_t i = 0; i < 6; ++i) {
            if (!parseNumber(fields[i], v[i])) {
                daily.error = at(lineNumber, "not a number: '" + std::string(fields[i]) + "'");
                return daily;
            }
        }
        // The bar number must equal the count of bars stored so far, so the first is 0 and a gap,
        // a repeat or a swap stops the parse.
        if (v[0] != double(daily.close.size())) {
            daily.error = at(lineNumber, "bars out of order");
            return daily;
        }
        daily.open.push_back(v[1]);
        daily.high.push_back(v[2]);
        daily.low.push_back(v[3]);
        daily.close.push_back(v[4]);
        daily.volume.push_back(v[5]);
    }
    if (daily.close.empty() && daily.error.empty()) daily.error = "no bars";
    return daily;
}

std::string directory() {
    return ZENTRAVO_REFERENCE_DIR;
}

FileText readFile(std::string_view name) {
    const std::string path = directory() + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {{},
                "cannot read " + path +
                    ": the shared reference folder (shared/reference) must sit beside the "
                    "repository folder"};
    // Binary mode and the whole-buffer copy keep the bytes as they are; an empty file gives empty
    // text and no error.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return {bytes.str(), {}};
}

} // namespace zentravo::service::reference
