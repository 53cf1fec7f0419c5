// The asynchronous command of a connection: a worker sends and reads, the main thread hears.

#include "torrents/QVServerConnection.h"

#include "platform/dispatch/DispatchQueue.h"

void QVServerConnection::sendAsyncCommand(const QString& command, const QStringList& arguments,
                                          ValueCompletion completion) {
    // The command and arguments are captured by value, as the caller's references may be gone when
    // the worker runs. The worker is occupied for the whole round trip.
    platform::DispatchQueue::global(platform::DispatchPriority::High)
        ->async([self = shared_from_this(), command, arguments, completion = std::move(completion)] {
            std::optional<platform::Error> error;
            QVariant value;
            // After a failed send no reply is awaited, and the error of the send is the one
            // reported.
            if (self->sendCommandWithArguments(command, arguments, &error))
                value = self->readValueWithError(&error);
            if (error)
                value = QVariant();
            platform::dispatchAsyncMain([completion, value, error] {
                if (completion)
                    completion(value, error);
            });
        });
}
