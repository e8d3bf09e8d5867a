#include "services/settings_service.h"
