/*
 * Prints eight small block-quote documents, each beside the text its session's visual map holds,
 * for reading by eye; it states no expectations, so only a crash or an exception fails it.
 */
#include "TMBCore/views/TMBViews.h"
#include "support/WritingCases.h"
#include <gtest/gtest.h>
#include <iostream>
namespace TMB::Testing { namespace {
using namespace Loftra;
TEST(Probe, Shows) {
    for (std::u16string doc : {u"> a\n>\n\nText\n", u">\n>\n\nText\n", u"> \n> \n\nText\n", u">\n>\n>\n\nText\n", u"> \n> \n> \n\nText\n",
                               u"> - item two\n\n> q\n> more\n", u"> - item two\n\n>\n> more\n", u"> - item two\n\n> \n> \n> more\n"}) {
        TMBLoftraSession session{doc};
        std::cout << visible(doc) << " -> " << visible(session.visualMap()->text->view()) << "\n";
    }
}
}}
