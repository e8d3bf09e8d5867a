#include "platform/protected_data_keychain.h"

#include "common/errors.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <typename T>
using JobPtr = std::unique_ptr<T, DeleteLater>;

template <typename T>
JobPtr<T> makeJob(const QString &service, const QString &key)
{
    JobPtr<T> job(new T(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs `job` to its end. Throws PlatformError when it does not finish in
// time; the abandoned job then deletes itself whenever it does finish.
template <typename T>
QCoro::Task<void> runJob(JobPtr<T> &job, std::chrono::milliseconds timeout)
{
    auto finished = qCoro(static_cast<QKeychain::Job *>(job.get()), &QKeychain::Job::finished, timeout);
    job->start();
    if (!(co_await std::move(finished))) {
        job.release()->setAutoDelete(true);
        throw PlatformError(Message(MessageKind::keychainTimedOut, {QString::number(double(timeout.count()) / 1000.0)}));
    }
}

PlatformError keychainError(const QKeychain::Job &job)
{
    const QString text = job.errorString();
    return PlatformError(Message(MessageKind::keychainFailed,
                                 {text.isEmpty() ? Message(MessageKind::errorCode, {QString::number(int(job.error()))})
                                                 : Message(text)}));
}

} // namespace

KeychainProtectedData::KeychainProtectedData(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<std::optional<QString>> KeychainProtectedData::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    co_await runJob(job, timeout_);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw keychainError(*job);
    co_return job->textData();
}

QCoro::Task<void> KeychainProtectedData::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    co_await runJob(job, timeout_);
    if (job->error() != QKeychain::NoError)
        throw keychainError(*job);
}

QCoro::Task<void> KeychainProtectedData::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    co_await runJob(job, timeout_);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw keychainError(*job);
}
