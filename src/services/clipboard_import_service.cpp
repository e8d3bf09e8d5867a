#include "services/clipboard_import_service.h"

ClipboardImportService::ClipboardImportService(SubscriptionService &subscriptions) : subscriptions_(subscriptions) {}
