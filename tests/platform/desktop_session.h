#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/console.h"
#include "tests/support/temp_dir.h"

namespace velkarin::testing {

// A program of the test (dbus-daemon, Xvfb, dunst) for the life of the object, its errors
// discarded. It is killed with the test program too, should that end early. Throws
// std::runtime_error when it does not start.
class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    QProcess& process() { return process_; }
    // Ends the program with SIGTERM (SIGKILL after 5 s); nothing when it has ended.
    void stop();

private:
    QProcess process_;
};

// A D-Bus daemon of the test's own, with its configuration in `folder` and its socket in the
// temporary folder (a socket's path is short), for the life of the object. It activates no
// service: a name is there only while a connection of the test, or a program the test started,
// owns it. Throws std::runtime_error when the daemon does not start.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder);
    // Closes the connections made by connect(); the daemon ends after them.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    // A new connection to the bus under `name` (unique within the test program).
    QDBusConnection connect(const QString& name);
    // The environment of a program that takes this bus as its session bus.
    QProcessEnvironment session_environment() const;

private:
    static QStringList daemon_arguments(const std::filesystem::path& folder);

    ChildProcess daemon_;
    QString address_;
    QStringList connections_;
};

// A test with a private bus and the console lines in a log file of its folder, which the test
// reads while it runs.
class DesktopSessionTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The console lines written so far, without their date-time prefix.
    std::vector<std::string> console_lines() const;
    // Lets the replies to the calls sent on `connection` so far reach their callers: the bus
    // answers in order, so once a later call is answered the earlier replies are queued on
    // this thread, and the wait delivers them.
    static void settle(const QDBusConnection& connection);

    std::unique_ptr<PrivateBus> bus_;

private:
    std::unique_ptr<ConsoleLog> log_;
};

}  // namespace velkarin::testing
