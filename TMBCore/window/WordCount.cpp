// Counting words with ICU's word boundaries in one pass, headings matched by offset on the way.

#include "TMBCore/window/TMBWordCount.h"

#include <QLocale>
#include <QStringList>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace TMB {

TMBWordCounts TMBCountWords(std::u16string_view text, const std::vector<std::uint64_t>& headingOffsets)
{
    TMBWordCounts counts;
    counts.before.reserve(headingOffsets.size());
    std::size_t nextHeading = 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && !text.empty()) {
        // A read-only alias: the iterator reads the caller's units without a copy.
        const icu::UnicodeString units(false, text.data(), std::int32_t(text.size()));
        words->setText(units);
        std::int32_t start = words->first();
        for (std::int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
            if (words->getRuleStatus() < UBRK_WORD_NONE_LIMIT)
                continue; // spaces and punctuation
            while (nextHeading < headingOffsets.size() && headingOffsets[nextHeading] <= std::uint64_t(start)) {
                counts.before.push_back(counts.total);
                ++nextHeading;
            }
            ++counts.total;
        }
    }
    while (counts.before.size() < headingOffsets.size())
        counts.before.push_back(counts.total);
    return counts;
}

std::vector<std::uint64_t> TMBSectionWords(const std::vector<int>& levels, const TMBWordCounts& counts)
{
    std::vector<std::uint64_t> sections(levels.size(), 0);
    for (std::size_t heading = 0; heading < levels.size() && heading < counts.before.size(); ++heading) {
        std::uint64_t end = counts.total;
        for (std::size_t later = heading + 1; later < levels.size() && later < counts.before.size(); ++later) {
            if (levels[later] <= levels[heading]) {
                end = counts.before[later];
                break;
            }
        }
        sections[heading] = end - counts.before[heading];
    }
    return sections;
}

QString TMBWordCountText(std::uint64_t total)
{
    if (total == 0)
        return {};
    const std::uint64_t minutes = (total + TMBWordsReadPerMinute - 1) / TMBWordsReadPerMinute;
    return QStringLiteral("%1 %2 · %3 min read")
        .arg(QLocale().toString(qulonglong(total)), total == 1 ? QStringLiteral("word") : QStringLiteral("words"))
        .arg(minutes);
}

QString TMBOutlineSummaryText(std::size_t headings, std::size_t tables, std::size_t codeBlocks)
{
    QStringList parts;
    const auto add = [&parts](std::size_t count, const char* noun) {
        if (count > 0)
            parts.append(QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun),
                                                                  count == 1 ? QString() : QStringLiteral("s")));
    };
    add(headings, "heading");
    add(tables, "table");
    add(codeBlocks, "code block");
    return parts.join(QStringLiteral(" · "));
}

} // namespace TMB
