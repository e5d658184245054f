// A window's command actions, found once and validated together after every change: an action made
// after they were found is validated with them, one deleted since is passed over, and each is enabled
// exactly when its command reaches a responder that lets it run now.

#include "TMBCore/window/TMBCommandActions.h"
#include "support/QtTestApplication.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

namespace TMB {
namespace {

// A window that answers the commands it is given and lets those in `runnable` run.
class AnsweringWindow : public QWidget, public TMBResponder {
public:
    std::set<QString> answered;
    std::set<QString> runnable;

    bool respondsToAction(const QString& action) const override { return answered.count(action) != 0; }
    bool validateAction(const TMBActionRequest& request) const override
    {
        return runnable.count(request.action) != 0;
    }
    void performAction(const TMBActionRequest&) override {}
};

TEST(CommandActions, FollowTheirCommandsAsTheyAreMadeAndDeleted)
{
    Testing::qtTestApplication();
    AnsweringWindow window;
    window.answered = {QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("find")};
    window.runnable = {QStringLiteral("copy")};
    auto* menu = new QMenu(&window);
    QAction* copy = TMBMakeCommandAction(QStringLiteral("Copy"), QStringLiteral("copy"), &window, menu);
    QAction* paste = TMBMakeCommandAction(QStringLiteral("Paste"), QStringLiteral("paste"), &window, menu);
    QAction* unanswered = TMBMakeCommandAction(QStringLiteral("Print"), QStringLiteral("print"), &window, &window);
    const auto* plain = new QAction(QStringLiteral("Not a command"), &window);

    TMBWindowCommandActions actions(&window);
    actions.validate();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled()) << "answered, and not runnable now";
    EXPECT_FALSE(unanswered->isEnabled()) << "nobody answers it";
    EXPECT_TRUE(plain->isEnabled()) << "an action that is no command is left alone";

    // A deleted action is passed over.
    delete copy;
    window.runnable = {QStringLiteral("paste")};
    actions.validate();
    EXPECT_TRUE(paste->isEnabled());

    // One made after the actions were found (a panel built later) is validated with the others.
    QAction* find = TMBMakeCommandAction(QStringLiteral("Find"), QStringLiteral("find"), &window, &window);
    find->setEnabled(false);
    window.runnable = {QStringLiteral("find")};
    actions.validate();
    EXPECT_TRUE(find->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
}

} // namespace
} // namespace TMB
