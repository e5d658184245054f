// The marks the project index reads from a Markdown text without parsing it: tags ("#draft" at a
// line start or after white space) and wiki-link targets ("[[Chapter One|see here]]"), outside
// fenced code and code spans. The patterns run in ICU so that \w and \s are Unicode-aware ("#café").
// Also the heading records of a parsed session, which need the full parse.

#include "TMBCore/workspace/TMBProjectIndex.h"

#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <unicode/regex.h>

#include <map>

namespace TMB {

namespace {

// Compiled once; a pattern is immutable and shared by the matchers of every thread.
struct MarkPatterns {
    std::unique_ptr<icu::RegexPattern> tag;
    std::unique_ptr<icu::RegexPattern> wikiLink;
    std::unique_ptr<icu::RegexPattern> codeSpan;
};

std::unique_ptr<icu::RegexPattern> compiled(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, where, status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
}

const MarkPatterns& patterns()
{
    static const MarkPatterns compiledPatterns{
        .tag = compiled(u"(?:^|\\s)#([A-Za-z][\\w/-]*)"),
        .wikiLink = compiled(u"\\[\\[([^\\[\\]\\n]+?)\\]\\]"),
        .codeSpan = compiled(u"`[^`\\n]*`"),
    };
    return compiledPatterns;
}

QString qStringOf(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// What a wiki link points at: the text before "|" and then before "#", trimmed.
QString wikiTargetPath(QString inner)
{
    if (const qsizetype bar = inner.indexOf(u'|'); bar >= 0)
        inner.truncate(bar);
    if (const qsizetype hash = inner.indexOf(u'#'); hash >= 0)
        inner.truncate(hash);
    return inner.trimmed();
}

QString trimmedOf(QString tag, QStringView ends)
{
    qsizetype first = 0;
    qsizetype last = tag.size();
    while (first < last && ends.contains(tag[first]))
        ++first;
    while (last > first && ends.contains(tag[last - 1]))
        --last;
    return tag.mid(first, last - first);
}

bool opensOrClosesFence(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    return trimmed.startsWith(u"```") || trimmed.startsWith(u"~~~");
}

bool isLineBreak(QChar unit)
{
    return unit == u'\n' || unit == u'\r' || unit == QChar(0x2028) || unit == QChar(0x2029) || unit == QChar(0x0085);
}

// The three matchers of one text, made once and reset to each line.
class LineScanner {
public:
    LineScanner()
    {
        const MarkPatterns& compiledPatterns = patterns();
        if (!compiledPatterns.tag || !compiledPatterns.wikiLink || !compiledPatterns.codeSpan)
            return;
        UErrorCode status = U_ZERO_ERROR;
        tag_.reset(compiledPatterns.tag->matcher(status));
        wikiLink_.reset(compiledPatterns.wikiLink->matcher(status));
        codeSpan_.reset(compiledPatterns.codeSpan->matcher(status));
        if (U_FAILURE(status))
            tag_.reset();
    }

    void scan(QStringView line, QSet<QString>& tags, QSet<QString>& links)
    {
        if (!tag_ || !wikiLink_ || !codeSpan_)
            return;
        UErrorCode status = U_ZERO_ERROR;
        // A read-only alias of the line: no copy unless code spans are blanked out.
        icu::UnicodeString text(false, reinterpret_cast<const UChar*>(line.data()), int32_t(line.size()));
        if (line.contains(u'`')) {
            codeSpan_->reset(text);
            text = codeSpan_->replaceAll(icu::UnicodeString(u" "), status);
            if (U_FAILURE(status))
                return;
        }
        if (text.indexOf(u'#') >= 0) {
            tag_->reset(text);
            while (U_SUCCESS(status) && tag_->find(status)) {
                const QString tag = trimmedOf(qStringOf(tag_->group(1, status)), u"/-");
                if (U_SUCCESS(status) && !tag.isEmpty())
                    tags.insert(tag.toLower());
            }
            status = U_ZERO_ERROR;
        }
        if (text.indexOf(icu::UnicodeString(u"[[")) >= 0) {
            wikiLink_->reset(text);
            while (U_SUCCESS(status) && wikiLink_->find(status)) {
                const QString target = wikiTargetPath(qStringOf(wikiLink_->group(1, status)));
                if (U_SUCCESS(status) && !target.isEmpty())
                    links.insert(target);
            }
        }
        // The matchers still refer to this line's text; each is reset to the next line before use.
    }

private:
    std::unique_ptr<icu::RegexMatcher> tag_;
    std::unique_ptr<icu::RegexMatcher> wikiLink_;
    std::unique_ptr<icu::RegexMatcher> codeSpan_;
};

} // namespace

void TMBScanMarkdown(QStringView text, QSet<QString>& tags, QSet<QString>& links)
{
    LineScanner scanner;
    bool inFence = false;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        const QStringView line = text.mid(start, end - start);
        if (opensOrClosesFence(line))
            inFence = !inFence;
        else if (!inFence && (line.contains(u'#') || line.contains(u"[[")))
            scanner.scan(line, tags, links);
        if (end >= text.size())
            break;
        start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
}

std::vector<TMBHeadingRecord> TMBSessionHeadings(const Loftra::TMBLoftraSession& session)
{
    const std::u16string_view source = session.parsedText()->view();
    std::map<std::uint64_t, std::u16string> slugs;
    for (Loftra::TMBHeadingAnchor& anchor :
         Loftra::TMBHeadingSlugs(source, *session.parseResult(), Loftra::TMBDialect::writing))
        slugs[anchor.source.begin] = std::move(anchor.slug);
    const Loftra::TMBVisualMap& map = *session.visualMap();
    const std::u16string_view writing = map.text->view();
    std::vector<TMBHeadingRecord> headings;
    for (std::size_t index = 0; index < map.blocks.size(); ++index) {
        const Loftra::TMBVisualBlock& block = map.blocks[index];
        if (block.kind != Loftra::TMBBlockKind::heading || block.visual.end <= block.visual.begin)
            continue;
        const std::u16string_view title = writing.substr(block.visual.begin, block.visual.end - block.visual.begin);
        const auto slug = slugs.find(block.source.begin);
        headings.push_back({.title = QString::fromUtf16(title.data(), qsizetype(title.size())),
                            .level = block.level,
                            .offset = block.source.begin,
                            .slug = slug == slugs.end() ? QString()
                                                        : QString::fromUtf16(slug->second.data(),
                                                                             qsizetype(slug->second.size()))});
    }
    return headings;
}

} // namespace TMB
