/*
 * Makes QtKeychain's asynchronous jobs look like plain blocking calls. Each public method builds a
 * job for the same service and key, passes it to run_job(), and translates the job's error into
 * its own result. Ownership depends on the outcome: after a timeout the job deletes itself,
 * otherwise the calling method takes it over.
 */
#include "platform/keychain_store.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <memory>

namespace velkarin {

namespace {

// Starts the job and waits until it finishes or the time limit passes. Returns false on
// timeout; the job then finishes and deletes itself on its own later. A finished job is the
// caller's to delete.
bool run_job(QKeychain::Job* job, int timeout_ms) {
    // The job must outlive its finished signal, because the caller still reads its error and text
    // afterwards.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    // With the loop as context, the connection ends when this function returns. A job finishing
    // after the timeout therefore never writes to the dead local `finished`.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(), and a quit() before exec() has no effect, so the loop would
    // then wait for the whole time limit. Leaving out user input keeps clicks and keys from
    // starting other actions during the wait.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished)
        job->setAutoDelete(true);
    return finished;
}

std::string describe(const QKeychain::Job* job) {
    return "credential store error " + std::to_string(static_cast<int>(job->error())) + ": " +
           job->errorString().toStdString();
}

const char* const kTimeoutText = "the credential store did not answer in time";

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::string service, std::string key,
                                                 int timeout_ms)
    : service_(std::move(service)), key_(std::move(key)), timeout_ms_(timeout_ms) {}

CredentialStore::ReadResult KeychainCredentialStore::read_password() {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_));
    ReadResult result;
    if (!run_job(job, timeout_ms_)) {
        result.status = ReadStatus::Unreachable;
        result.error = kTimeoutText;
        return result;
    }
    // Taken over only after the timeout check; owning a timed-out job here would delete it twice.
    const std::unique_ptr<QKeychain::Job> owner(job);
    if (job->error() == QKeychain::NoError) {
        result.status = ReadStatus::Found;
        result.password = job->textData().toStdString();
    } else if (job->error() == QKeychain::EntryNotFound) {
        // A missing entry is a normal answer, so the error text stays empty.
        result.status = ReadStatus::NotFound;
    } else {
        result.status = ReadStatus::Unreachable;
        result.error = describe(job);
    }
    return result;
}

bool KeychainCredentialStore::write_password(const std::string& password, std::string& error) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_));
    job->setTextData(QString::fromStdString(password));
    if (!run_job(job, timeout_ms_)) {
        error = kTimeoutText;
        return false;
    }
    const std::unique_ptr<QKeychain::Job> owner(job);
    if (job->error() != QKeychain::NoError) {
        error = describe(job);
        return false;
    }
    return true;
}

bool KeychainCredentialStore::remove_password(std::string& error) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_));
    if (!run_job(job, timeout_ms_)) {
        error = kTimeoutText;
        return false;
    }
    const std::unique_ptr<QKeychain::Job> owner(job);
    // An entry that is already gone counts as removed, so a repeated call succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        error = describe(job);
        return false;
    }
    return true;
}

}  // namespace velkarin
