#pragma once
// One QApplication per test program, offscreen, with settings and per-user folders kept in a fresh
// temporary folder so tests never touch the user's own.

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

namespace TMB::Testing {

inline QApplication& qtTestApplication()
{
    static QTemporaryDir home;
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        static int argc = 1;
        static char name[] = "tambrel-tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("TambrelTests"));
        QApplication::setApplicationName(QStringLiteral("TambrelTests"));
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *application;
}

} // namespace TMB::Testing
