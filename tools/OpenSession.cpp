// tmb-open: opens the Markdown on standard input as an editing session (scan, weave, projection of the
// writing text) and writes the writing text's length in units. A measuring aid for
// bench/compare-opening.sh; shipped nowhere.
//
//   tmb-open < in.md

#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"
#include "TMBCore/session/TMBSession.h"
#include "tools/StandardInputMarkdown.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

int main()
{
    try {
        // As the application opens a document: a large one into memory of huge pages.
        std::optional<TMB::Memory::TMBLargeDocumentMemory> memory;
        std::u16string text =
            TMB::Tools::readStandardInputMarkdown([&memory](std::size_t bytes) { memory.emplace(bytes); });
        const auto session = std::make_unique<const TMB::Loftra::TMBLoftraSession>(std::move(text));
        std::cout << session->visualMap()->text->size() << std::endl;
        // What is measured is opening: the session's teardown belongs to closing the document, so
        // the process ends without it.
        std::_Exit(EXIT_SUCCESS);
    } catch (const std::exception& error) {
        std::cerr << "tmb-open: " << error.what() << '\n';
        return 1;
    }
}
