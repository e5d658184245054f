#pragma once
// Helpers of the structural edit tests: a writing selection set from a marked range, and the check
// that an edit either refused and left everything as it was, or made exactly one revision.

#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

namespace TMB::Testing {

// A writing selection of the marked range: a span, or a caret when the range is empty.
inline Loftra::TMBSelectionSet writingSelection(Loftra::TMBSlice range)
{
    return Loftra::TMBPlainSelectionSet({range.begin, range.end});
}

// After `refusal`: nothing changed; after success: the expected text and one revision that one undo
// takes back, or no revision at all when the text was already as asked.
inline void expectOutcome(Loftra::TMBLoftraSession& session, const SessionSnapshot& before, const Refusal& refusal,
                          const Refusal& expectedRefusal, std::u16string_view expected)
{
    EXPECT_EQ(refusal, expectedRefusal);
    if (refusal.kind != Refusal::Kind::none || expectedRefusal.kind != Refusal::Kind::none) {
        EXPECT_TRUE(SessionSnapshot(session) == before);
        return;
    }
    EXPECT_EQ(visible(session.buffer.text->view()), visible(expected));
    if (expected == before.text) {
        EXPECT_EQ(session.buffer.revision, before.revision);
        EXPECT_EQ(session.buffer.history.size(), before.historySize);
        return;
    }
    EXPECT_EQ(session.buffer.history.size(), before.historySize + 1);
    EXPECT_EQ(session.visualMap()->text->view(),
              Loftra::TMBLoftraSession(std::u16string(session.buffer.text->view())).visualMap()->text->view());
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(visible(session.buffer.text->view()), visible(before.text));
}

} // namespace TMB::Testing
