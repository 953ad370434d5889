/*
 * Checks how LogindSleepInhibitor takes, keeps and drops logind's sleep lock. Most tests run it
 * against a fake Manager that sits on the same bus through a connection of its own, and ask the
 * fake which calls came and whether their locks are still held. Calls and replies need the event
 * loop, so a test first waits for the call to be recorded, then settles the inhibitor's
 * connection, and only then judges the lock. Two tests cover a missing logind and a missing bus,
 * and the last one uses the real logind where the system has one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "platform/logind_sleep_inhibitor.h"
#include "tests/platform/desktop_session.h"

using namespace velkarin;

namespace {

// logind's Manager as far as the inhibitor uses it: Inhibit records its arguments and answers
// with the write end of a new pipe, keeping the read end. The lock of a call is let go when its
// read end sees the end of the pipe.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // A copy of a Call shares the number of its read end and doesn't own it; the FakeLogind that
    // recorded the call closes it.
    struct Call {
        std::vector<std::string> arguments;  // what, who, why, mode
        int read_end = -1;
    };

    // The object is registered before the service name, so whoever sees the name on the bus also
    // finds the object behind it.
    explicit FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {
        EXPECT_TRUE(
            bus_.registerObject("/org/freedesktop/login1", this, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus_.registerService("org.freedesktop.login1"));
    }
    ~FakeLogind() override {
        for (const Call& call : calls)
            ::close(call.read_end);
    }

    // True while the lock of `call` is held, false once every copy of its descriptor is closed.
    bool held(const Call& call) const {
        char byte;
        // Nothing is ever written to the pipe. A non-blocking read therefore fails with EAGAIN
        // while a write end is open, and returns 0 once the last one is closed.
        return ::read(call.read_end, &byte, 1) < 0 && errno == EAGAIN;
    }

    std::vector<Call> calls;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        int ends[2];
        // O_CLOEXEC keeps a program started meanwhile from inheriting the write end, which would
        // make the lock look held for as long as that program runs.
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        calls.push_back(
            {{what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()},
             ends[0]});
        const QDBusUnixFileDescriptor lock(ends[1]);  // holds a copy of its own
        ::close(ends[1]);
        // The fake's own write end is closed by now. Had it stayed open, the pipe would never end
        // and held() would stay true after the inhibitor let go.
        return lock;
    }

private:
    QDBusConnection bus_;
};

// Gives the fake and the inhibitor separate connections, so every call crosses the bus. The fake
// isn't started by SetUp, which lets a test begin without logind and start it later.
class SleepInhibitorTest : public velkarin::testing::DesktopSessionTest {
protected:
    void SetUp() override {
        DesktopSessionTest::SetUp();
        inhibitor_bus_ = bus_->connect("inhibitor");
    }
    void TearDown() override {
        // The fake goes before the base class tears down the session that its connection came
        // from.
        logind_.reset();
        DesktopSessionTest::TearDown();
    }

    void start_logind() { logind_ = std::make_unique<FakeLogind>(bus_->connect("logind")); }
    void settle() { DesktopSessionTest::settle(inhibitor_bus_); }

    std::unique_ptr<FakeLogind> logind_;
    // QDBusConnection has no default constructor, so the member starts with a connection that
    // SetUp replaces.
    QDBusConnection inhibitor_bus_{""};
};

const std::vector<std::string> SLEEP_IDLE_BLOCK = {"sleep:idle", "Velkarin", "ホイールを測定中",
                                                   "block"};

TEST_F(SleepInhibitorTest, HoldKeepsOneLockUntilRelease) {
    start_logind();
    LogindSleepInhibitor inhibitor(inhibitor_bus_);
    inhibitor.hold();
    // The event loop hasn't run since the first hold(), so its reply is still outstanding; this
    // one must not send a second call.
    inhibitor.hold();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 1; }, 10000));
    // The fake records a call before its reply goes out, so a recorded call doesn't yet mean that
    // the inhibitor has the lock.
    settle();
    inhibitor.hold();
    settle();
    ASSERT_EQ(logind_->calls.size(), 1u);
    EXPECT_EQ(logind_->calls[0].arguments, SLEEP_IDLE_BLOCK);
    EXPECT_TRUE(logind_->held(logind_->calls[0]));

    inhibitor.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logind_->held(logind_->calls[0]); }, 10000));
    // A release with nothing held must not count against the next hold(), which has to take a new
    // lock below.
    inhibitor.release();

    inhibitor.hold();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 2; }, 10000));
    settle();
    EXPECT_EQ(logind_->calls[1].arguments, SLEEP_IDLE_BLOCK);
    EXPECT_TRUE(logind_->held(logind_->calls[1]));
    EXPECT_TRUE(console_lines().empty());
}

TEST_F(SleepInhibitorTest, ReleaseBeforeTheReplyLetsTheLockGoWhenItComes) {
    start_logind();
    LogindSleepInhibitor inhibitor(inhibitor_bus_);
    inhibitor.hold();
    inhibitor.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 1; }, 10000));
    // The lock exists from the fake's answer until the inhibitor has received and dropped it, so
    // the test polls for its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logind_->held(logind_->calls[0]); }, 10000));
}

TEST_F(SleepInhibitorTest, HoldAgainBeforeTheReplyKeepsTheLockThatComes) {
    start_logind();
    LogindSleepInhibitor inhibitor(inhibitor_bus_);
    inhibitor.hold();
    inhibitor.release();
    inhibitor.hold();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 1; }, 10000));
    settle();
    EXPECT_EQ(logind_->calls.size(), 1u);
    EXPECT_TRUE(logind_->held(logind_->calls[0]));
}

TEST_F(SleepInhibitorTest, DestructionLetsTheLockGo) {
    start_logind();
    auto inhibitor = std::make_unique<LogindSleepInhibitor>(inhibitor_bus_);
    inhibitor->hold();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 1; }, 10000));
    settle();
    ASSERT_TRUE(logind_->held(logind_->calls[0]));
    inhibitor.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logind_->held(logind_->calls[0]); }, 10000));
}

TEST_F(SleepInhibitorTest, MissingLogindPrintsOneLineAndLaterHoldsTryAgain) {
    {
        LogindSleepInhibitor inhibitor(inhibitor_bus_);
        inhibitor.hold();
        settle();
        // Releasing first makes the next hold() a new attempt. It fails as well, but must not
        // print a second line.
        inhibitor.release();
        inhibitor.hold();
        settle();
        const std::vector<std::string> lines = console_lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 matches at the start only, so this checks the prefix and leaves
        // the reason in the brackets open.
        EXPECT_EQ(lines[0].rfind("スリープを防止できません: logind がありません (", 0), 0u)
            << lines[0];

        start_logind();
        inhibitor.release();
        inhibitor.hold();
        ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 1; }, 10000));
        settle();
        EXPECT_TRUE(logind_->held(logind_->calls[0]));
    }
    EXPECT_EQ(console_lines().size(), 1u);
}

TEST_F(SleepInhibitorTest, NoBusPrintsOneLine) {
    const QDBusConnection no_bus =
        QDBusConnection::connectToBus("unix:path=/nonexistent", "inhibitor-without-bus");
    {
        LogindSleepInhibitor inhibitor(no_bus);
        inhibitor.hold();
        inhibitor.release();
        inhibitor.hold();
        settle();
    }
    // The name stays registered with Qt until it is disconnected; the inhibitor that used the
    // connection is gone by now.
    QDBusConnection::disconnectFromBus("inhibitor-without-bus");
    const std::vector<std::string> lines = console_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("スリープを防止できません: logind がありません (", 0), 0u) << lines[0];
}

// The inhibitors logind lists that this process holds, as "what/who/why/mode".
std::vector<std::string> own_inhibitors(const QDBusConnection& system_bus) {
    const QDBusMessage reply = system_bus.call(
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "ListInhibitors"));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    std::vector<std::string> own;
    if (reply.arguments().isEmpty())
        return own;
    // The const matters: on a const QDBusArgument beginArray() and beginStructure() read, while
    // the non-const overloads write.
    const auto list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // Other programs on the machine may hold inhibitors too, so only the entries with this
        // process's id count.
        if (pid == static_cast<uint>(::getpid()))
            own.push_back((what + "/" + who + "/" + why + "/" + mode).toStdString());
    }
    list.endArray();
    return own;
}

TEST(LogindSleepInhibitorOnTheSystem, HoldsAndLetsGoAnInhibitorOfTheRealLogind) {
    const QDBusConnection system_bus = QDBusConnection::systemBus();
    if (!system_bus.isConnected())
        GTEST_SKIP() << "no system bus here: " << system_bus.lastError().message().toStdString();
    if (!system_bus.interface()->isServiceRegistered("org.freedesktop.login1"))
        GTEST_SKIP() << "no logind on the system bus here";
    const std::unique_ptr<SleepInhibitor> inhibitor = make_sleep_inhibitor();
    inhibitor->hold();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return own_inhibitors(system_bus) ==
                   std::vector<std::string>{"sleep:idle/Velkarin/ホイールを測定中/block"};
        },
        10000));
    inhibitor->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return own_inhibitors(system_bus).empty(); }, 10000));
}

}  // namespace

#include "test_sleep_inhibitor.moc"
