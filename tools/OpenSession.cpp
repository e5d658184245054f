// tmb-open: opens the Markdown on standard input as an editing session (scan, weave, projection of the
// writing text) and writes the writing text's length in units. A measuring aid for
// bench/compare-opening.sh; shipped nowhere.
//
//   tmb-open < in.md

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBSession.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main()
{
    std::string bytes;
    char chunk[1 << 16];
    while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, stdin)) {
        bytes.append(chunk, read);
    }
    try {
        const TMB::Loftra::TMBLoftraSession session(TMB::Loftra::TMBDecodeMarkdownFile(bytes).text);
        std::cout << session.visualMap()->text.size() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "tmb-open: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
