#pragma once
// Readers for the published indicator reference files (the book's blocks and the 252-bar
// daily series). Any malformed line is an error with its line number, never a skipped value.

#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service::reference {

// One block: a header (`macd 12 26 9`) and its `{...}` lines, inputs then outputs.
struct Block {
    std::string name;
    std::vector<double> options;
    std::vector<std::vector<double>> series;
    int line = 0; // of the header, for messages
};

struct BookFile {
    std::vector<Block> blocks;
    std::string error; // empty when the whole file was read
};
BookFile parseBook(std::string_view text);

// `bar,open,high,low,close,volume`, bars numbered 0, 1, 2, ...
struct DailySeries {
    std::vector<double> open, high, low, close, volume;
    std::string error;
};
DailySeries parseDaily(std::string_view text);

// The shared reference folder as the build found it.
std::string directory();

// The file's bytes, or an error that names the path and says where the folder belongs.
struct FileText {
    std::string text;
    std::string error;
};
FileText readFile(std::string_view name);

} // namespace zentravo::service::reference
