#pragma once
// The editing model of one Markdown document: its ink buffer, the parse of the current text with the
// inline content woven in, the writing-text projection of that parse, and the bookkeeping that lets
// layout reuse its work. A session is a value; every edit copies the live session into a candidate,
// changes and proves the candidate, and commits its text back as one revision.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBSelection.h"
#include "TMBCore/session/TMBVisualMap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

enum class TMBWritingMode : std::int32_t {
    writing = 0,
    cards = 1,
    focus = 2,
};

// The token of one parse that did work; results made for a parse compare it by identity, never by contents.
struct TMBParseGeneration {
};

// The record of a parse that re-read one top-level paragraph and proved nothing else changed.
struct TMBParagraphChangeReceipt {
    std::shared_ptr<const TMBParseGeneration> oldGeneration;
    std::shared_ptr<const TMBParseGeneration> newGeneration;
    std::uint64_t oldRevision = 0;
    std::uint64_t newRevision = 0;
    std::uint64_t blockIndex = 0;
    TMBSlice oldSource;
    TMBSlice newSource;
    TMBSlice oldVisual;
    TMBSlice newVisual;
    TMBSlice oldChanged;
    TMBSlice newChanged;  // same begin as oldChanged
    std::uint64_t oldSourceLength = 0;
    std::uint64_t newSourceLength = 0;
    std::uint64_t oldVisualLength = 0;
    std::uint64_t newVisualLength = 0;
};

struct TMBLoftraSession {
    TMBInkBuffer buffer;
    // Shared with every copy; changed in place only while this session is its only holder.
    std::shared_ptr<const TMBParseResult> parseResult;
    // Shared with every copy; each parse that does work installs a new map.
    std::shared_ptr<const TMBVisualMap> visualMap;
    TMBWritingMode mode = TMBWritingMode::writing;
    std::shared_ptr<const std::u16string> parsedText;  // the buffer's string at the last parse (same object)
    bool parsed = false;
    // Diagnostics of the parse paths.
    std::uint64_t fullParses = 0;
    std::uint64_t paragraphReparses = 0;
    std::uint64_t paragraphProjections = 0;
    std::uint64_t unitsScanned = 0;
    std::uint64_t topLevelReused = 0;
    std::shared_ptr<const TMBParseGeneration> generation;
    std::optional<TMBParagraphChangeReceipt> receipt;
    std::uint64_t parsedRevision = 0;
    // Built on demand by the (const) selection mapping; dropped by parse.
    mutable std::shared_ptr<const TMBProjectionBasis> basis;

    // The only way to make a session from text; parses it at once.
    explicit TMBLoftraSession(std::u16string text);
    TMBLoftraSession(const TMBLoftraSession&) = default;
    TMBLoftraSession& operator=(const TMBLoftraSession&) = default;
    TMBLoftraSession(TMBLoftraSession&&) noexcept = default;
    TMBLoftraSession& operator=(TMBLoftraSession&&) noexcept = default;

    // Brings the parse, projection, generation and receipt up to date with the buffer's text.
    void parse();
    // Fills the inlines of every paragraph, heading and table cell of a subtree scanned from the buffer's text.
    void weaveBlock(TMBBlock& block, const std::map<std::u16string, TMBReference>& references) const;

    // Records the one range where the candidate's text differs as one revision, then re-parses.
    void commitSelectionCandidate(const TMBLoftraSession& candidate, TMBSelectionSet before, TMBSelectionSet after);
    void replaceSource(TMBSlice slice, std::u16string text);
    void replaceSourceSelectionSet(const TMBSelectionSet& set, std::u16string text);
    void reset(std::u16string text);
    bool undo();
    bool redo();

    // Selections between source and writing offsets (TMBSelectionMapping.h).
    TMBSelectionSet visualSelectionSet() const;
    TMBSelectionSet mappedSourceSet(const TMBSelectionSet& visualSet) const;
    void selectSourceSet(const TMBSelectionSet& set);
    void selectVisualSet(const TMBSelectionSet& visualSet);
    void finalizeSourceSelectionSet(std::uint64_t revision, const TMBSelectionSet& set);
    void finalizeVisualSelectionSet(std::uint64_t revision, const TMBSelectionSet& visualSet);
    void finalizeSourceSelection(std::uint64_t revision, TMBSelection selection);
    void finalizeVisualSelection(std::uint64_t revision, TMBSelection selection);

    // Writing-mode edits in writing offsets, built by the editing subsystem (TMBCore/writing and
    // TMBCore/structure). Each changes the session by at most one revision and leaves it unchanged when
    // it throws.
    void replaceVisual(TMBSlice visual, std::u16string text);
    void replaceVisualImpl(TMBSlice visual, std::u16string text);
    bool tryLiteralInsertion(TMBSlice visual, std::u16string_view text);
    bool replaceCodeBlock(TMBSlice visual, std::u16string text);

private:
    // Re-reads the one top-level paragraph that holds the change; false leaves everything to a full parse.
    bool reparseParagraph(std::size_t prefix, std::size_t suffix,
                          const std::shared_ptr<const TMBParseGeneration>& newGeneration,
                          std::optional<TMBParagraphChangeReceipt>& candidate);
};

}  // namespace TMB::Loftra
