#pragma once
// One QApplication per test program, offscreen, with settings and per-user folders kept in a fresh
// temporary folder so tests never touch the user's own.

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <ostream>

// GoogleTest prints strings (and lists of them) as text instead of code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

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
        // Test mode points settings at one folder every test process shares; each process keeps its own,
        // so tests running side by side never see each other's settings.
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, home.path() + "/config");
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
