#pragma once
// One application per user: a later launch hands its files to the running one over a local socket in
// the user's runtime directory and exits, since two instances would fight over the assistant's
// socket. A later launch without files asks the running one to show something (its nothing-open rule).

#include <QLocalServer>
#include <QStringList>

#include <functional>

namespace TMB {

class TMBSingleInstance {
public:
    // The socket's path: "Tambrel.instance" in the user's runtime directory.
    static QString socketPath();
    // Gives the paths to a running instance; false when none takes them (it answers once it has).
    static bool handOff(const QStringList& paths);

    // Takes later launches' paths from now on; false when the socket cannot be made.
    bool listen(std::function<void(const QStringList&)> received);

private:
    QLocalServer server_;
};

} // namespace TMB
