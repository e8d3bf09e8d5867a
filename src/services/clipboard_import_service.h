#pragma once

#include <QtGlobal>

class SubscriptionService;

// Registered beside the subscription fetcher, which it is built from; it
// offers no operation yet.
class ClipboardImportService {
public:
    explicit ClipboardImportService(SubscriptionService &subscriptions);
    Q_DISABLE_COPY_MOVE(ClipboardImportService)

private:
    [[maybe_unused]] SubscriptionService &subscriptions_;
};
