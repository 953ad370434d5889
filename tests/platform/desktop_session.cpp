/*
 * Starts helper programs for tests and puts a D-Bus daemon of their own under them. PrivateBus
 * writes a configuration, runs dbus-daemon as a ChildProcess and waits for the address it prints;
 * that address then serves both the test's own connections and the environment given to other
 * programs. The fixture creates the bus and the console log in the test's folder and drops them
 * before the folder's own teardown. Console text is read back from the log file, so a test can
 * check it while the log is still open.
 */
#include "tests/platform/desktop_session.h"

#include <sys/prctl.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

#include <QDBusConnectionInterface>
#include <QTest>

namespace velkarin::testing {

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child between fork and exec, and the setting survives exec, so it has to be
    // installed before start(). The kernel sends the signal when the thread that started the child
    // ends.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000))
        throw std::runtime_error(program.toStdString() + " did not start");
}

void ChildProcess::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000))
        process_.kill();
    // Collects a killed program; returns at once when the first wait already saw it end.
    process_.waitForFinished(5000);
}

QStringList PrivateBus::daemon_arguments(const std::filesystem::path& folder) {
    // The policy of a desktop session's bus; QtDBus fails to connect to a stricter one.
    const std::filesystem::path config = folder / "bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << std::filesystem::temp_directory_path().string()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // With --nofork the daemon stays the direct child, so stop() reaches it. The address goes to
    // standard output, where the constructor waits for it.
    return {"--nofork", "--print-address=1",
            "--config-file=" + QString::fromStdString(config.string())};
}

PrivateBus::PrivateBus(const std::filesystem::path& folder)
    : daemon_("dbus-daemon", daemon_arguments(folder)) {
    QProcess& daemon = daemon_.process();
    if (!QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000))
        throw std::runtime_error("dbus-daemon did not print its address");
    address_ = QString::fromUtf8(daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
}

QDBusConnection PrivateBus::connect(const QString& name) {
    connections_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

QProcessEnvironment PrivateBus::session_environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    return environment;
}

void DesktopSessionTest::SetUp() {
    TempDirTest::SetUp();
    bus_ = std::make_unique<PrivateBus>(dir);
    log_ = std::make_unique<ConsoleLog>(dir / "console.log");
}

void DesktopSessionTest::TearDown() {
    log_.reset();
    bus_.reset();
    TempDirTest::TearDown();
}

std::vector<std::string> DesktopSessionTest::console_lines() const {
    const std::string text = slurp(dir / "console.log");
    // Each line starts with the log's "2024/05/01 09:05:07 ".
    constexpr std::string::size_type PREFIX = 20;
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // Takes complete lines only; text after the last newline is left out. For a first line
    // "2024/05/01 09:05:07 abc", start is 0 and end 23, so 3 characters from 20 are kept.
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start + PREFIX, end - start - PREFIX));
        start = end + 1;
    }
    return lines;
}

void DesktopSessionTest::settle(const QDBusConnection& connection) {
    QTest::qWait(50);
    connection.interface()->isServiceRegistered("org.freedesktop.DBus");
    QTest::qWait(100);
}

}  // namespace velkarin::testing
